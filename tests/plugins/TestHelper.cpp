// The helper library of the test plug-ins that find it through their run path.
extern "C" __attribute__((visibility("default"))) const wchar_t* ravlonTestHelperName() {
    return L"test";
}
