// GLPK's loadable modules (its ODBC and MySQL table drivers, opened through libltdl) are never
// used here: these entry points stand in for libltdl, and every module is unavailable. A GLPK
// call that wanted one reports that it cannot be loaded, as GLPK built without modules does.
namespace {
constexpr const char* no_modules = "GLPK's loadable modules are not available in gpdual";
}

extern "C" {
#define GPD_HIDDEN __attribute__((visibility("hidden")))
GPD_HIDDEN int lt_dlinit() { return 0; }
GPD_HIDDEN int lt_dlexit() { return 0; }
GPD_HIDDEN void* lt_dlopen(const char*) { return nullptr; }
GPD_HIDDEN void* lt_dlsym(void*, const char*) { return nullptr; }
GPD_HIDDEN int lt_dlclose(void*) { return 1; }
GPD_HIDDEN const char* lt_dlerror() { return no_modules; }
#undef GPD_HIDDEN
}
