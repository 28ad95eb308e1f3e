#pragma once

// Reads a built LV2 bundle the way LV2 hosts do, through lilv, so the tests see the
// parameters, ranges and scale points exactly as a host would.

#include <lilv/lilv.h>

#include <optional>
#include <string>
#include <vector>

class Lv2Turtle
{
public:
    struct ScalePoint
    {
        std::string label;
        float value = 0.0f;
    };

    /** bundleDir: the folder "<name>.lv2"; pluginUri: the plug-in's URI. */
    Lv2Turtle (const std::string& bundleDir, const std::string& pluginUri)
    {
        world = lilv_world_new();

        auto dir = bundleDir;
        if (dir.empty() || dir.back() != '/')
            dir += '/';

        LilvNode* bundle = lilv_new_file_uri (world, nullptr, dir.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

        if (plugin != nullptr)
            lilv_world_load_resource (world, uri); // the plug-in's data files (dsp.ttl)

        scalePointKey = lilv_new_uri (world, LILV_NS_LV2 "scalePoint");
        labelKey      = lilv_new_uri (world, LILV_NS_RDFS "label");
        valueKey      = lilv_new_uri (world, LILV_NS_RDF "value");
        defaultKey    = lilv_new_uri (world, LILV_NS_LV2 "default");
        minimumKey    = lilv_new_uri (world, LILV_NS_LV2 "minimum");
        maximumKey    = lilv_new_uri (world, LILV_NS_LV2 "maximum");
        parameterType = lilv_new_uri (world, LILV_NS_LV2 "Parameter");
        typeKey       = lilv_new_uri (world, LILV_NS_RDF "type");
        writableKey   = lilv_new_uri (world, "http://lv2plug.in/ns/ext/patch#writable");
        readableKey   = lilv_new_uri (world, "http://lv2plug.in/ns/ext/patch#readable");
        unitKey       = lilv_new_uri (world, "http://lv2plug.in/ns/extensions/units#unit");
        presetType    = lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset");
    }

    ~Lv2Turtle()
    {
        for (auto* n : { uri, scalePointKey, labelKey, valueKey, defaultKey, minimumKey, maximumKey, parameterType, typeKey,
                         writableKey, readableKey, unitKey, presetType })
            lilv_node_free (n);

        lilv_world_free (world);
    }

    Lv2Turtle (const Lv2Turtle&) = delete;
    Lv2Turtle& operator= (const Lv2Turtle&) = delete;

    bool hasPlugin() const noexcept { return plugin != nullptr; }

    /** Whether the bundle declares the plug-in to be of the given LV2 class (hosts sort by it). */
    bool pluginIsA (const std::string& classUri) const
    {
        Node cls (world, classUri);
        return lilv_world_ask (world, uri, typeKey, cls.node);
    }

    /** JUCE names each parameter "<plug-in URI>:<parameter ID>". */
    std::string parameterUri (const std::string& id) const
    {
        return std::string (lilv_node_as_uri (uri)) + ":" + id;
    }

    bool isParameter (const std::string& id) const
    {
        Node subject (world, parameterUri (id));
        return lilv_world_ask (world, subject.node, typeKey, parameterType);
    }

    /** Whether the plug-in lets a host write the parameter (patch:writable) or read it (patch:readable). */
    bool isWritable (const std::string& id) const { return pluginLists (writableKey, id); }
    bool isReadable (const std::string& id) const { return pluginLists (readableKey, id); }

    /** The parameter's scale points, in no particular order (RDF keeps none). */
    std::vector<ScalePoint> scalePoints (const std::string& id) const
    {
        std::vector<ScalePoint> result;
        Node subject (world, parameterUri (id));
        LilvNodes* points = lilv_world_find_nodes (world, subject.node, scalePointKey, nullptr);

        LILV_FOREACH (nodes, it, points)
        {
            const LilvNode* point = lilv_nodes_get (points, it);
            LilvNode* value = lilv_world_get (world, point, valueKey, nullptr);

            ScalePoint sp;
            sp.label = taken (lilv_world_get (world, point, labelKey, nullptr));
            sp.value = value != nullptr ? lilv_node_as_float (value) : -1.0e9f;
            result.push_back (sp);

            lilv_node_free (value);
        }

        lilv_nodes_free (points);
        return result;
    }

    std::optional<float> defaultValue (const std::string& id) const { return number (id, defaultKey); }
    std::optional<float> minimum (const std::string& id) const      { return number (id, minimumKey); }
    std::optional<float> maximum (const std::string& id) const      { return number (id, maximumKey); }

    /** The unit a host shows with the parameter's value (a units: URI), or empty for none. */
    std::string unit (const std::string& id) const
    {
        Node subject (world, parameterUri (id));
        LilvNode* u = lilv_world_get (world, subject.node, unitKey, nullptr);
        std::string s = u != nullptr && lilv_node_is_uri (u) ? lilv_node_as_uri (u) : "";
        lilv_node_free (u);
        return s;
    }

    /** What hosts list as the plug-in's author: name, e-mail and homepage; empty when absent. */
    std::string authorName() const     { return taken (lilv_plugin_get_author_name (plugin)); }
    std::string authorEmail() const    { return taken (lilv_plugin_get_author_email (plugin)); }
    std::string authorHomepage() const { return taken (lilv_plugin_get_author_homepage (plugin)); }

    struct Preset
    {
        std::string uri, label;
    };

    /** The presets the bundle offers for the plug-in, as a host's preset menu lists them. */
    std::vector<Preset> presets() const
    {
        std::vector<Preset> result;
        LilvNodes* related = lilv_plugin_get_related (plugin, presetType);

        LILV_FOREACH (nodes, it, related)
        {
            const LilvNode* preset = lilv_nodes_get (related, it);
            result.push_back ({ lilv_node_as_uri (preset), taken (lilv_world_get (world, preset, labelKey, nullptr)) });
        }

        lilv_nodes_free (related);
        return result;
    }

    /** Whether anything in the bundle declares the resource to be a preset. */
    bool isPreset (const std::string& resourceUri) const
    {
        Node subject (world, resourceUri);
        return lilv_world_ask (world, subject.node, typeKey, presetType);
    }

    /** The control symbol a lilv-based host (jalv) derives for the parameter. */
    std::string hostSymbol (const std::string& id) const
    {
        Node subject (world, parameterUri (id));
        return taken (lilv_world_get_symbol (world, subject.node));
    }

private:
    struct Node
    {
        Node (LilvWorld* w, const std::string& u) : node (lilv_new_uri (w, u.c_str())) {}
        ~Node() { lilv_node_free (node); }
        LilvNode* node;
    };

    /** The text of a node that lilv handed over, which is then freed; empty for none. */
    static std::string taken (LilvNode* node)
    {
        std::string s = node != nullptr ? lilv_node_as_string (node) : "";
        lilv_node_free (node);
        return s;
    }

    bool pluginLists (const LilvNode* key, const std::string& id) const
    {
        Node parameter (world, parameterUri (id));
        return lilv_world_ask (world, uri, key, parameter.node);
    }

    std::optional<float> number (const std::string& id, const LilvNode* key) const
    {
        Node subject (world, parameterUri (id));
        LilvNode* v = lilv_world_get (world, subject.node, key, nullptr);

        if (v == nullptr)
            return std::nullopt;

        std::optional<float> result;
        if (lilv_node_is_float (v) || lilv_node_is_int (v))
            result = lilv_node_as_float (v);

        lilv_node_free (v);
        return result;
    }

    LilvWorld* world = nullptr;
    LilvNode* uri = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvNode* scalePointKey = nullptr;
    LilvNode* labelKey = nullptr;
    LilvNode* valueKey = nullptr;
    LilvNode* defaultKey = nullptr;
    LilvNode* minimumKey = nullptr;
    LilvNode* maximumKey = nullptr;
    LilvNode* parameterType = nullptr;
    LilvNode* typeKey = nullptr;
    LilvNode* writableKey = nullptr;
    LilvNode* readableKey = nullptr;
    LilvNode* unitKey = nullptr;
    LilvNode* presetType = nullptr;
};
