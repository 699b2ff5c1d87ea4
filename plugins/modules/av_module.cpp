// The plugin module of the containers and codecs: the command and hosts
// register it by name, and it is loaded with libavformat and libavcodec only
// when one of its plugins is made.
#include "av/av_plugins.h"
#include "mxcore/plugin_module.h"

MXCORE_PLUGIN_MODULE(db) { mxav::register_av_plugins(db); }
