// The quib program: everything but main() lives in the calculator library.
#include "main/quib_entry.h"

int main(int argc, char **argv) { return quib_entry(argc, argv); }
