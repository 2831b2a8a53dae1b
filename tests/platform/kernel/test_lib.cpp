// A tiny shared object for the dynamic-library test.
extern "C" __attribute__((visibility("default"))) int test_lib_answer(int x) { return x * 2 + 1; }
