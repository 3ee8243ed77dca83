// The usage text, byte for byte.
#pragma once

// Holds the text that the entry tests compare with the program's whole standard output, so each
// blank line and trailing space in it counts.
inline const char* const UsageText =
    "\n"
    "Usage:\n"
    "\n"
    "ravlon [-c <config_file>] [-o <output_file>] [-m|-p] \n"
    "\n"
    "    -c      [optional] Specifies the configuration file name.\n"
    "    -o      [optional] Specifies the output file name (default stdout).\n"
    "    -m      [optional] Generates the MIF output for registry scan.\n"
    "    -p      [optional] Generates the program information file output for registry scan.\n"
    "\n"
    "\n";
