#include "FoxgloveSchemas.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json number() { return {{"type", "number"}}; }
json boolean() { return {{"type", "boolean"}}; }
json text() { return {{"type", "string"}}; }

// An object whose every field is required.
json object(const char* title, std::initializer_list<std::pair<const char*, json>> fields) {
    json properties = json::object(), required = json::array();
    for (const auto& f : fields) {
        properties[f.first] = f.second;
        required.push_back(f.first);
    }
    json o = {{"type", "object"}, {"properties", properties}, {"required", required}};
    if (title != nullptr) o["title"] = title;
    return o;
}

json arrayOf(const json& items) { return {{"type", "array"}, {"items", items}}; }

json time() {
    return object("time", {{"sec", {{"type", "integer"}, {"minimum", 0}}},
                           {"nsec", {{"type", "integer"}, {"minimum", 0}, {"maximum", 999999999}}}});
}
json duration() {
    return object("duration", {{"sec", {{"type", "integer"}}},
                               {"nsec", {{"type", "integer"}, {"minimum", 0}, {"maximum", 999999999}}}});
}
json vector3() { return object("foxglove.Vector3", {{"x", number()}, {"y", number()}, {"z", number()}}); }
json quaternion() {
    return object("foxglove.Quaternion",
                  {{"x", number()}, {"y", number()}, {"z", number()}, {"w", number()}});
}
json pose() { return object("foxglove.Pose", {{"position", vector3()}, {"orientation", quaternion()}}); }
json color() {
    return object("foxglove.Color", {{"r", number()}, {"g", number()}, {"b", number()}, {"a", number()}});
}

// An enumeration of integer constants: {title, value} each.
json enumeration(const char* title, std::initializer_list<std::pair<const char*, int>> values) {
    json oneOf = json::array();
    for (const auto& v : values) oneOf.push_back({{"title", v.first}, {"const", v.second}});
    return {{"title", title}, {"oneOf", oneOf}};
}

}  // namespace

std::string sceneUpdateSchema() {
    const json arrow = object("foxglove.ArrowPrimitive", {{"pose", pose()},
                                                          {"shaft_length", number()},
                                                          {"shaft_diameter", number()},
                                                          {"head_length", number()},
                                                          {"head_diameter", number()},
                                                          {"color", color()}});
    const json cylinder = object("foxglove.CylinderPrimitive", {{"pose", pose()},
                                                                {"size", vector3()},
                                                                {"bottom_scale", number()},
                                                                {"top_scale", number()},
                                                                {"color", color()}});
    const json textPrimitive = object("foxglove.TextPrimitive", {{"pose", pose()},
                                                                 {"billboard", boolean()},
                                                                 {"font_size", number()},
                                                                 {"scale_invariant", boolean()},
                                                                 {"color", color()},
                                                                 {"text", text()}});
    const json point3 = object("foxglove.Point3", {{"x", number()}, {"y", number()}, {"z", number()}});
    const json line = object(
        "foxglove.LinePrimitive",
        {{"type", enumeration("foxglove.LineType", {{"LINE_STRIP", 0}, {"LINE_LOOP", 1}, {"LINE_LIST", 2}})},
         {"pose", pose()},
         {"thickness", number()},
         {"scale_invariant", boolean()},
         {"points", arrayOf(point3)},
         {"color", color()},
         {"colors", arrayOf(color())},
         {"indices", arrayOf({{"type", "integer"}, {"minimum", 0}})}});
    // The primitives this export leaves empty are arrays of objects here.
    const json other = arrayOf({{"type", "object"}});
    const json entity =
        object("foxglove.SceneEntity",
               {{"timestamp", time()},
                {"frame_id", text()},
                {"id", text()},
                {"lifetime", duration()},
                {"frame_locked", boolean()},
                {"metadata", arrayOf(object("foxglove.KeyValuePair", {{"key", text()}, {"value", text()}}))},
                {"arrows", arrayOf(arrow)},
                {"cubes", other},
                {"spheres", other},
                {"cylinders", arrayOf(cylinder)},
                {"lines", arrayOf(line)},
                {"triangles", other},
                {"texts", arrayOf(textPrimitive)},
                {"models", other}});
    const json deletion =
        object("foxglove.SceneEntityDeletion",
               {{"timestamp", time()},
                {"type", enumeration("foxglove.SceneEntityDeletionType", {{"MATCHING_ID", 0}, {"ALL", 1}})},
                {"id", text()}});
    json schema =
        object("foxglove.SceneUpdate", {{"deletions", arrayOf(deletion)}, {"entities", arrayOf(entity)}});
    schema["description"] = "An update to the entities displayed in a 3D scene";
    return schema.dump();
}

std::string frameTransformSchema() {
    json schema = object("foxglove.FrameTransform", {{"timestamp", time()},
                                                     {"parent_frame_id", text()},
                                                     {"child_frame_id", text()},
                                                     {"translation", vector3()},
                                                     {"rotation", quaternion()}});
    schema["description"] = "A transform between two reference frames in 3D space";
    return schema.dump();
}

std::string logSchema() {
    json schema = object(
        "foxglove.Log",
        {{"timestamp", time()},
         {"level",
          enumeration(
              "foxglove.LogLevel",
              {{"UNKNOWN", 0}, {"DEBUG", 1}, {"INFO", 2}, {"WARNING", 3}, {"ERROR", 4}, {"FATAL", 5}})},
         {"message", text()},
         {"name", text()},
         {"file", text()},
         {"line", {{"type", "integer"}, {"minimum", 0}}}});
    schema["description"] = "A log message";
    return schema.dump();
}
