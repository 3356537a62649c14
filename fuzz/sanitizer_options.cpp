// Run-time options of the sanitizers, built into the fuzz programs so that
// every run of them has these: tools/fuzz.sh, the jobs of -fork and -merge,
// a command line of one's own. ASAN_OPTIONS still adds to them.
//
// intercept_tls_get_addr=0: clang 14's runtime takes a dynamic TLS block
// that glibc (2.25 and later) allocates with malloc for a dlopen'ed library
// for one of glibc 2.19 to 2.24, which had a header holding the block's
// start and size, whenever the block begins 16 bytes past a 4 KiB boundary;
// it then reads the two words of heap before the block as that range, and
// LeakSanitizer's scan at exit dies on it ("Tracer caught signal 11", an
// empty artifact). libjpeg-turbo, which the JPEG codec module loads, has
// such a block: about one process in 128 that decodes a JPEG, depending on
// what it allocated before. Without the interception the block is reached
// as any heap block, through glibc's own record of the thread's TLS, and it
// holds no pointer. (LLVM 17 dropped the guess.)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
