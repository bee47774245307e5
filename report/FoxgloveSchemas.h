// The JSON Schemas of the Foxglove messages the MCAP export writes, by the
// names Foxglove knows them by: foxglove.SceneUpdate, foxglove.FrameTransform
// and foxglove.Log. Each describes the message's fields as Foxglove's schema
// documentation gives them (times as {sec, nsec}, lengths in metres, colours
// 0..1).
#ifndef FOXGLOVE_SCHEMAS_H
#define FOXGLOVE_SCHEMAS_H

#include <string>

std::string sceneUpdateSchema();
std::string frameTransformSchema();
std::string logSchema();

#endif
