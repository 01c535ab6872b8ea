// The baseline of the process benchmarks: a C++ program that starts, writes one line through the
// C++ runtime and ends.
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? argv[0] : "trivial";
  std::cout << name << '\n';
  return 0;
}
