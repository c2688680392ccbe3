// lprgate: the console page's files, embedded at build time.
#ifndef LPRGATE_WEB_ASSETS_H
#define LPRGATE_WEB_ASSETS_H

#include <cstddef>

struct WebAsset {
    const char* path;  // "/index.html"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};
extern const WebAsset webAssets[];
extern const int webAssetCount;

#endif
