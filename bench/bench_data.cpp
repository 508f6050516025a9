// A deterministic stand-in for a large preset file of the game: the shape,
// key order, number forms and mix of ASCII and Korean text of the real ones,
// written as strict JSON (so that baselines that know no comments read the
// same bytes) in their four-space layout or on a single line.
#include "bench_data.h"

#include <array>
#include <cstdio>

namespace {

struct Rng {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

constexpr std::array<const char*, 6> kKoreanNames = {
    "발광_화살표", "마을_입구", "붉은_늪지", "고대_통로", "상인_야영지", "지옥의_문"};
constexpr std::array<const char*, 5> kFolders = {"act1/outdoors", "act2/town", "act3/jungle",
                                                 "act4/fortress", "act5/siege"};
constexpr std::array<const char*, 6> kDependencyKinds = {"particles", "models", "skeletons",
                                                         "animations", "textures", "physics"};

// Coordinates in the forms the files hold: 12.5, -0.0, 3.2E-05, 1.0, 0.
std::string coordinate(Rng& rng) {
  char buf[32];
  switch (rng.below(8)) {
    case 0: return "-0.0";
    case 1: return "0";
    case 2: return "1.0";
    case 3:
      std::snprintf(buf, sizeof buf, "%u.%uE-05", 1 + rng.below(9), rng.below(10));
      return buf;
    default:
      std::snprintf(buf, sizeof buf, "%s%u.%u", rng.below(2) ? "-" : "", rng.below(400),
                    rng.below(1000));
      return buf;
  }
}

struct Out {
  std::string text;
  bool singleLine = false;
  void line(int indent, std::string_view s) {
    if (singleLine) {
      // The space after a key's colon or between members goes; no text
      // value holds '": ' or ', "', so only layout is dropped.
      for (size_t i = 0; i < s.size(); ++i) {
        text += s[i];
        const bool keyColon = s[i] == ':' && i > 0 && s[i - 1] == '"';
        const bool memberComma = s[i] == ',' && i + 2 < s.size() && s[i + 2] == '"';
        if ((keyColon || memberComma) && i + 1 < s.size() && s[i + 1] == ' ') ++i;
      }
      return;
    }
    text.append(size_t(indent) * 4, ' ');
    text += s;
    text += '\n';
  }
};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

void vector3(Out& o, int indent, const char* key, Rng& rng, bool last = false) {
  o.line(indent, quoted(key) + ": {");
  o.line(indent + 1, "\"x\": " + coordinate(rng) + ",");
  o.line(indent + 1, "\"y\": " + coordinate(rng) + ",");
  o.line(indent + 1, "\"z\": " + coordinate(rng));
  o.line(indent, last ? "}" : "},");
}

// The long per-entity data that makes some presets several MB while holding
// no more entities than the small ones.
void spline(Out& o, Rng& rng, uint32_t points) {
  o.line(4, "{");
  o.line(5, "\"type\": \"SplineDefinitionComponent\",");
  o.line(5, "\"name\": \"entity_spline1\",");
  o.line(5, "\"points\": [");
  for (uint32_t i = 0; i < points; ++i) {
    o.line(6, "{\"x\": " + coordinate(rng) + ", \"y\": " + coordinate(rng) + ", \"z\": " +
                  coordinate(rng) + (i + 1 == points ? "}" : "},"));
  }
  o.line(5, "]");
  o.line(4, "},");
}

void entity(Out& o, Rng& rng, uint32_t index, uint32_t splinePoints, bool last) {
  const char* folder = kFolders[rng.below(kFolders.size())];
  std::string stem = "entity_" + std::to_string(index);
  bool korean = rng.below(4) == 0;
  std::string name = korean ? std::string(kKoreanNames[rng.below(kKoreanNames.size())]) + "_" +
                                  std::to_string(index)
                            : stem;
  o.line(2, "{");
  o.line(3, "\"type\": \"Entity\",");
  o.line(3, "\"name\": " + quoted(name) + ",");
  o.line(3, "\"id\": " + std::to_string(1000000000ull + rng.next() % 8999999999ull) + ",");
  o.line(3, "\"components\": [");

  o.line(4, "{");
  o.line(5, "\"type\": \"TransformDefinitionComponent\",");
  o.line(5, "\"name\": \"component_transform1\",");
  vector3(o, 5, "position", rng);
  o.line(5, "\"orientation\": {");
  o.line(6, "\"x\": " + coordinate(rng) + ",");
  o.line(6, "\"y\": " + coordinate(rng) + ",");
  o.line(6, "\"z\": " + coordinate(rng) + ",");
  o.line(6, "\"w\": " + coordinate(rng));
  o.line(5, "},");
  vector3(o, 5, "scale", rng);
  o.line(5, "\"inheritOnlyPosition\": false");
  o.line(4, "},");
  if (splinePoints) spline(o, rng, splinePoints);

  o.line(4, "{");
  o.line(5, "\"type\": \"VfxDefinitionComponent\",");
  o.line(5, "\"name\": \"entity_vfx_filename1\",");
  o.line(5, "\"filename\": \"data/hd/vfx/particles/" + std::string(folder) + "/" + stem +
                ".particles\",");
  o.line(5, "\"hardKillOnDestroy\": " + std::string(rng.below(2) ? "true" : "false"));
  o.line(4, "},");

  o.line(4, "{");
  o.line(5, "\"type\": \"ModelDefinitionComponent\",");
  o.line(5, "\"name\": \"entity_root_model\",");
  o.line(5, "\"filename\": \"data/hd/env/model/" + std::string(folder) + "/" + stem + ".model\",");
  o.line(5, "\"visibleLayers\": " + std::to_string(1 + rng.below(3)) + ",");
  o.line(5, "\"lightMask\": 19,");
  o.line(5, "\"shadowMask\": 1,");
  o.line(5, "\"ghostShadows\": false,");
  o.line(5, "\"floorModel\": false,");
  o.line(5, "\"terrainBlendEnableYUpBlend\": false,");
  o.line(5, "\"terrainBlendMode\": 1");
  o.line(4, "}");

  o.line(3, "]");
  o.line(2, last ? "}" : "},");
}

}  // namespace

std::string generatePresetDocument(const PresetShape& shape, uint32_t seed) {
  Rng rng{0x9E3779B97F4A7C15ull ^ seed};
  Out o;
  o.singleLine = shape.singleLine;
  o.text.reserve(shape.bytes + 4096);
  // One entity is about 1.3 KB in the four-space layout; a shape that names
  // its entity count spreads the rest of its bytes over their splines (an
  // entity's other lines and one point take about 850 and 33 bytes on a line).
  uint32_t splinePoints = 0;
  if (shape.entities) {
    const std::size_t perEntity = shape.bytes / shape.entities;
    if (perEntity > 850) splinePoints = uint32_t((perEntity - 850) / 33);
  }
  o.line(0, "{");
  o.line(1, "\"dependencies\": {");
  // Roughly one dependency record per three entities, as in the real files.
  const size_t entities = shape.entities ? shape.entities : shape.bytes / 1300;
  const size_t perKind = entities / 3 / kDependencyKinds.size() + 1;
  for (size_t k = 0; k < kDependencyKinds.size(); ++k) {
    o.line(2, quoted(kDependencyKinds[k]) + ": [");
    for (size_t i = 0; i < perKind; ++i) {
      std::string path = "data/hd/" + std::string(kDependencyKinds[k]) + "/" +
                         kFolders[rng.below(kFolders.size())] + "/dep_" + std::to_string(i);
      o.line(3, "{");
      o.line(4, "\"path\": " + quoted(path));
      o.line(3, i + 1 == perKind ? "}" : "},");
    }
    o.line(2, k + 1 == kDependencyKinds.size() ? "]" : "],");
  }
  o.line(1, "},");
  o.line(1, "\"type\": \"Preset\",");
  o.line(1, "\"name\": \"data/hd/env/preset/act1/outdoors/" + std::string(kKoreanNames[0]) + ".json\",");
  o.line(1, "\"entities\": [");
  // Stop once the next entity and the closing lines would pass the target.
  uint32_t index = 0;
  for (size_t next = 1400; o.text.size() + next < shape.bytes;) {
    const size_t before = o.text.size();
    entity(o, rng, index++, splinePoints, false);
    if (shape.entities) next = o.text.size() - before;
  }
  entity(o, rng, index, splinePoints, true);
  o.line(1, "]");
  o.line(0, "}");
  return o.text;
}

std::string generatePresetDocument(std::size_t targetBytes, uint32_t seed) {
  return generatePresetDocument(PresetShape{targetBytes}, seed);
}

std::string generateAssetBytes(std::size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}
