# Writes the engine service's user unit "rureredo.service" into service_unit_folder, naming service_unit_program.
# Included at configure time (the build folder's unit, for checking) and at install time (the prefix's).
# systemd reads "%" as a specifier and splits at white space: the path is escaped and quoted.
string(REPLACE "%" "%%" service_program "${service_unit_program}")
string(REPLACE "\\" "\\\\" service_program "${service_program}")
string(REPLACE "\"" "\\\"" service_program "${service_program}")
set(service_program "\"${service_program}\"")
configure_file("${CMAKE_CURRENT_LIST_DIR}/../Resources/Service/rureredo.service.in"
               "${service_unit_folder}/rureredo.service" @ONLY)
