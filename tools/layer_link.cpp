// The program each layer of the library is linked into on its own, with all
// of its objects and only the layers below it (CMakeLists.txt): a call from
// a layer upward is then an undefined symbol and the build fails.
int main() { return 0; }
