// A stand-in named libzqsdk.so: only its presence in the memory map matters.
extern "C" int zqsdk_stub_marker() { return 1; }
