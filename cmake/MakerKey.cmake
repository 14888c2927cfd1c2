# The maker's public key built into the programs (VornaCore/module/MakerKey.cpp): the PEM file
# VORNA_MAKER_PUBLIC_KEY, else the public half of VORNA_SIGNING_KEY, so that a build which signs its bundle also
# accepts the releases signed with the same key, with no setting. Sets VORNA_MAKER_KEY (empty without either key).
# Run as a script (-P) with VORNA_MAKER_KEY_OUTPUT naming a file, it writes the key there instead, for its test.
set(VORNA_MAKER_KEY "")
if(VORNA_MAKER_PUBLIC_KEY)
  file(READ "${VORNA_MAKER_PUBLIC_KEY}" VORNA_MAKER_KEY)
elseif(VORNA_SIGNING_KEY)
  find_program(VORNA_OPENSSL openssl)
  if(NOT VORNA_OPENSSL)
    message(FATAL_ERROR "openssl derives the maker's public key from VORNA_SIGNING_KEY, and it is not installed")
  endif()
  # An empty pass phrase: an encrypted key fails here instead of asking on the terminal.
  execute_process(COMMAND "${VORNA_OPENSSL}" pkey -in "${VORNA_SIGNING_KEY}" -passin pass: -pubout
                  OUTPUT_VARIABLE VORNA_MAKER_KEY ERROR_VARIABLE reason RESULT_VARIABLE failed)
  if(NOT failed EQUAL 0)
    message(FATAL_ERROR "cannot read the public key of ${VORNA_SIGNING_KEY}: ${reason}")
  endif()
endif()
if(VORNA_MAKER_KEY AND NOT VORNA_MAKER_KEY MATCHES "^-----BEGIN PUBLIC KEY-----\n")
  message(FATAL_ERROR "the maker's public key (VORNA_MAKER_PUBLIC_KEY) is not a PEM public key")
endif()

if(CMAKE_SCRIPT_MODE_FILE)
  file(WRITE "${VORNA_MAKER_KEY_OUTPUT}" "${VORNA_MAKER_KEY}")
elseif(VORNA_MAKER_KEY)
  string(REPLACE "\n" "\\n" maker_key_literal "${VORNA_MAKER_KEY}")
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/VornaCore/module/MakerKey.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS "VORNA_MAKER_PUBLIC_KEY=\"${maker_key_literal}\"")
  # A new key file, or a changed one, configures the build again.
  foreach(key_file IN ITEMS "${VORNA_MAKER_PUBLIC_KEY}" "${VORNA_SIGNING_KEY}")
    if(key_file)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
    endif()
  endforeach()
endif()
