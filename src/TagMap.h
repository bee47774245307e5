// Which printed tag each robot carries: the tags file, a JSON object from
// robot address to tag id, {"2001": 1, "2002": 2, ...}. The tracker numbers
// a tag's particle by its id, so the file is the whole identification.
#ifndef TAG_MAP_H
#define TAG_MAP_H

#include <string>
#include <vector>

// Tag ids 0..kMostTagId: the particle table's ids.
const int kMostTagId = 99;

struct TagEntry {
    int address = 0;  // robot radio address, above 0
    int tag = 0;      // its tag id
};

// The file's entries, by address. False with *error (after the file's
// name, as "has ...") for anything but an object of whole-number addresses
// (above 0) to whole-number tag ids 0..kMostTagId, each address and each id
// once, at least one.
bool parseTagMap(const std::string& text, std::vector<TagEntry>* entries, std::string* error);
// The same from a file (at most 1 MiB); *error then also says why it cannot be read.
bool readTagMapFile(const std::string& path, std::vector<TagEntry>* entries, std::string* error);
// The fault of a map for the robots addresses[0..count-1]: a robot it has no
// tag for, or an address that is none of theirs; "" when they agree.
std::string tagMapRobotsFault(const std::vector<TagEntry>& entries, const int* addresses, unsigned int count);

#endif
