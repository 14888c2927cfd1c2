# Run by `cmake --install`: writes Velmo Day's desktop velmo_day_entry with an Exec line that starts the given program.
# In: velmo_day_desktop_template (the velmo_day_entry with @EXEC@), velmo_day_desktop_program (absolute path),
# velmo_day_desktop_file (where the velmo_day_entry goes, DESTDIR included).
#
# The Desktop Entry rules: an argument holding a reserved character is put in double quotes, inside which
# '"', '`', '$' and '\' take a backslash; '%' is doubled (a field code otherwise); then the key-file escapes
# apply, which double every backslash once more.
set(velmo_day_exec "${velmo_day_desktop_program}")
if(velmo_day_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" velmo_day_exec "${velmo_day_exec}")
  string(REPLACE "\"" "\\\"" velmo_day_exec "${velmo_day_exec}")
  string(REPLACE "`" "\\`" velmo_day_exec "${velmo_day_exec}")
  string(REPLACE "$" "\\$" velmo_day_exec "${velmo_day_exec}")
  set(velmo_day_exec "\"${velmo_day_exec}\"")
endif()
string(REPLACE "%" "%%" velmo_day_exec "${velmo_day_exec}")
string(REPLACE "\\" "\\\\" velmo_day_exec "${velmo_day_exec}")
string(REPLACE "\n" "\\n" velmo_day_exec "${velmo_day_exec}")
string(REPLACE "\t" "\\t" velmo_day_exec "${velmo_day_exec}")

file(READ "${velmo_day_desktop_template}" velmo_day_entry)
string(REPLACE "@EXEC@" "${velmo_day_exec}" velmo_day_entry "${velmo_day_entry}")
message(STATUS "Installing: ${velmo_day_desktop_file}")
file(WRITE "${velmo_day_desktop_file}" "${velmo_day_entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${velmo_day_desktop_file}")
