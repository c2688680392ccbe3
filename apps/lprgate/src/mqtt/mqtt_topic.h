// lprgate MQTT bridge: topic names.
//
// Every topic lies under durirera/<site>/. A site or camera name becomes
// one topic level by percent-escaping what MQTT gives a meaning to or
// refuses: '+', '#', '/', control bytes, '%' itself and bytes that are not
// valid UTF-8. The escape is reversible, so two cameras never share a
// level and a command topic names exactly one camera; an empty name is
// the level "%00" (a name never holds a NUL byte).
#ifndef LPRGATE_MQTT_TOPIC_H
#define LPRGATE_MQTT_TOPIC_H

#include <string>

// The topic level for a name (UTF-8 expected; other bytes are escaped).
std::string mqttTopicLevel(const std::string& name);
// Undoes mqttTopicLevel. False for a level that mqttTopicLevel never
// makes (a bad escape, or a byte that should have been escaped).
bool mqttTopicLevelDecode(const std::string& level, std::string* name);

// "durirera/<site>/<camera>/<leaf>" with both names escaped; an empty
// camera gives "durirera/<site>/<leaf>" (the site's own topics).
std::string mqttTopic(const std::string& site, const std::string& camera, const char* leaf);

// "durirera/<site>/+/set/+": what the bridge subscribes to.
std::string mqttCommandFilter(const std::string& site);

// A command topic "durirera/<site>/<camera>/set/<action>" of this site
// split into the camera's name and the action. False for any other topic.
bool mqttParseCommandTopic(const std::string& topic, const std::string& site, std::string* camera, std::string* action);

#endif
