// A library that looks like a plug-in but lacks the registration entry point.
extern "C" __attribute__((visibility("default"))) int apl_register_components_misspelt(void*) { return 0; }
