// tolvane: the sysop-paging door. Placeholder until the application lands.
#include <cstdio>
int main(int argc, char**) {
  if (argc < 2) {
    std::printf("\n\nThe proper syntax is KELDMOOR <config file>\n");
    std::printf("<config file> is the complete path and name of the KELDMOOR config file\n");
    return 1;
  }
  return 0;
}
