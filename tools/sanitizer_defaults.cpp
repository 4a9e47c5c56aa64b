// Default options of the test programs in the sanitizer builds; options given at run time
// (TSAN_OPTIONS, UBSAN_OPTIONS) still win.
extern "C" {

// Interceptors called from libraries built without TSan (the HTTP library's own locks and
// copies) are left unchecked: TSan cannot see their synchronisation. Our code is all instrumented.
const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=" KX_TSAN_SUPPRESSIONS;
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// fontconfig keeps one small block of its configuration for the life of the process (288 bytes,
// the same from a plain C program that only asks it for a font); nothing of ours is suppressed.
const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

}
