# Read by scripts/fuzz.sh's build of libjpeg-turbo from Debian's source, at
# the end of its project(): the Huffman encoder's bit-buffer macros take clang
# some 50 s to compile under UBSan's pointer-overflow check (9 s without), so
# that one check is left out of that one file. AddressSanitizer still checks
# every access it makes.
set_source_files_properties(jchuff.c PROPERTIES COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
