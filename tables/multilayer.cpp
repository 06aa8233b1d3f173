#include "tables/multilayer.h"

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "tables/tablereading.h"

using teval::tables::detail::Fault;

void MultiLayerLanduseEntry::ParseEntry(diagnostics_stream* ds, const std::string& text) {
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { Parse(ds, text); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "multilayer_landuse_table code ", code,
                                                ": some parameters could not be read\n" + text, 110);
        });
}

void MultiLayerLanduseEntry::Parse(diagnostics_stream* ds, const std::string& text) {
    std::string why = teval::tables::detail::ReadCodeAndName(text, code, name, teval::tables::detail::kNameLimit);
    if (!why.empty()) Fault(ds, "multilayer land use entry: " + why);
    CodeAsRead = code;
    std::size_t brace = text.find('{');
    const std::string body = brace == std::string::npos ? text : text.substr(brace);

    std::vector<int> layers;
    if (!TryGetKeyIntList(body, "Landuse_Layers", layers)) Fault(ds, "key \"Landuse_Layers\" not found");
    if (layers.empty()) Fault(ds, "multilayer land use " + std::to_string(code) + ": Landuse_Layers holds no layer");
    LanduseLayerCount = static_cast<int>(layers.size());
    Landuse_Layers.assign(1, LanduseLayerCount);
    Landuse_Layers.insert(Landuse_Layers.end(), layers.begin(), layers.end());
    LayerCodesAsRead = Landuse_Layers;

    k_extinct = 0.3;
    TryGetKeyDouble(body, "k_extinct", k_extinct);
    LAI_scale = 10;
    TryGetKeyDouble(body, "LAI_scale", LAI_scale);
}
