// Placeholder until the command-line program lands.
#include <cstdio>

int main() {
  std::puts("vantry version 1.3.12");
  return 0;
}
