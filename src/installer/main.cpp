// Mirvello: installs or removes the Zandova service from a console dialogue.
#include <iostream>

#include "installer/mirvello.h"

int main() { return installer::RunMirvello(installer::ServiceExecutable(), std::cin, std::cout); }
