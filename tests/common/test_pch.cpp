// Owns the test targets' precompiled header (test_pch.h); never run.
int main() { return 0; }
