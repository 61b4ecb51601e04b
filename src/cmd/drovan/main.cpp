#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::fputs(
      "Drovan authors and operates the ETL flows of the BI platform.\n"
      "\n"
      "Usage:\n"
      "  drovan [command]\n",
      stdout);
  return 0;
}
