# Sourced by scripts/test and scripts/bench: an X server of their own (Xvfb) with a tray host (trayer, which needs
# no window manager), stopped when the sourcing script exits. The user's display is never used.
# `start_desktop NAME` exports DISPLAY once the server accepts connections; where Xvfb or trayer is missing, or
# the server does not start, it says so (naming the caller) and leaves DISPLAY unset.

desktop_helpers=()
stop_desktop() {
  for pid in "${desktop_helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_desktop EXIT

unset DISPLAY WAYLAND_DISPLAY

start_desktop() {
  local caller=$1 number_file pid number=""
  if ! command -v Xvfb >/dev/null || ! command -v trayer >/dev/null; then
    echo "$caller: Xvfb or trayer is missing; no desktop" >&2
    return
  fi
  # Xvfb picks a free display itself and writes its number once it accepts connections.
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  pid=$!
  desktop_helpers+=("$pid")
  for _ in $(seq 100); do
    number=$(tr -dc 0-9 <"$number_file")
    [ -n "$number" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
  done
  rm -f "$number_file"
  if [ -z "$number" ]; then
    echo "$caller: Xvfb did not start; no desktop" >&2
    return
  fi
  export DISPLAY=":$number"
  trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  desktop_helpers+=("$!")
}
