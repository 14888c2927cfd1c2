# Writes the helper's systemd units into helper_units_folder, naming helper_units_program as the program.
# Included at configure time (the build folder's units, for checking) and at install time (the prefix's).
set(helper_unit "com.okrat.VelmoVorna.FanHelper")
set(helper_socket "/run/${helper_unit}.sock")
set(helper_group "velmo-vorna")
# systemd reads "%" as a specifier and splits at white space: the path is escaped and quoted.
string(REPLACE "%" "%%" helper_program "${helper_units_program}")
string(REPLACE "\\" "\\\\" helper_program "${helper_program}")
string(REPLACE "\"" "\\\"" helper_program "${helper_program}")
set(helper_program "\"${helper_program}\"")
foreach(kind socket service)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/../Resources/Helper/${helper_unit}.${kind}.in"
                 "${helper_units_folder}/${helper_unit}.${kind}" @ONLY)
endforeach()
