// The page's files (view/web), embedded at build time, so the view needs
// nothing beside the program.
#ifndef VIEW_ASSETS_H
#define VIEW_ASSETS_H

#include <cstddef>
#include <vector>

struct ViewAsset {
    const char* name;  // file name, "index.html" is served as "/"
    const char* type;  // its media type
    const unsigned char* data;
    std::size_t size;
};

const std::vector<ViewAsset>& viewAssets();

#endif
