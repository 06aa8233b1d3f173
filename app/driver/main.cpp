#include "app/driver/program.h"

int main(int argc, char** argv) { return TevalMain(argc, argv); }
