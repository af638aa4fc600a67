// The vorp program: everything but main() lives in the tool library.
#include "core/tool_entry.h"

int main(int argc, char **argv) { return tool_entry(argc, argv); }
