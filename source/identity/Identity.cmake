# The plug-in's identity, as every plug-in wrapper announces it to hosts.
# Kept in one place; the top-level CMakeLists hands these to juce_add_plugin.

set(BROMMEL_PRODUCT_NAME      "Quorvel VCA Brommel")
set(BROMMEL_COMPANY_NAME      "Quorvel")
set(BROMMEL_MANUFACTURER_CODE "Qrvl")
set(BROMMEL_PLUGIN_CODE       "VcBr")
set(BROMMEL_VERSION           "1.7.0")
set(BROMMEL_BUNDLE_ID         "com.quorvel.vcabrommel")

# Stable LV2 URI: hosts and saved LV2 sessions find the plug-in by it, so it never changes.
set(BROMMEL_LV2_URI           "https://quorvel.example/plugins/vca-brommel")

# Host categories for each plug-in format.
set(BROMMEL_VST3_CATEGORIES   "Fx" "Dynamics")
set(BROMMEL_LV2_CATEGORY      "CompressorPlugin")
set(BROMMEL_AAX_CATEGORY      "ePlugInCategory_Dynamics")

# AAX: mono->mono and stereo->stereo native components, AudioSuite and multi-mono.
# These only take effect when an AAX SDK is given (BROMMEL_AAX_SDK_PATH).
set(BROMMEL_AAX_IDENTIFIER    "com.quorvel.vcabrommel")
