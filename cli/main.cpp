#include <cstdio>
#include <cstring>

static void printUsage() {
    std::puts("usage: quillora-cli COMMAND [ARGS]\n");
}

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        printUsage();
        return argc < 2 ? 2 : 0;
    }
    printUsage();
    return 2;
}
