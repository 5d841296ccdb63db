// The build a media module belongs to (common/media_module.h checks it).
extern "C" __attribute__((visibility("default"))) const char* sorvane_media_version() { return SORVANE_VERSION; }
