#!/usr/bin/env python3
"""Writes the sample payload under data/ at the repository root.

The sample stands in for the mod's own art until that replaces it: every
preset file carries the family's arrows for its area plus a few copies of the
game's own entities, so the ownership rules visibly pick only the family's
entities. Numbers are written as text so that forms the game uses (-0.0,
3.2E-05) survive exactly. Run it again after changing it and commit the files:
the source check fingerprints them byte for byte.
"""

import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")

ARROW_PARTICLE = "data/hd/directionarrows/particles/directionarrows_{}.particles"
ARROW_TEXTURE = "data/hd/directionarrows/textures/directionarrows_{}.texture"
DIRECTIONS = ["0045", "0135", "0225", "0315"]
BRIDGE_PREFAB = "data/hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge{}.json"


class Num:
    """A JSON number kept as the exact text to write."""

    def __init__(self, text):
        self.text = text


def dump(value, indent=0):
    pad = "    " * indent
    inner = "    " * (indent + 1)
    if isinstance(value, Num):
        return value.text
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, list):
        if not value:
            return "[]"
        items = [inner + dump(v, indent + 1) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [inner + dump(k) + ": " + dump(v, indent + 1) for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    raise TypeError(type(value))


def vec(x, y, z):
    return {"x": Num(x), "y": Num(y), "z": Num(z)}


def transform(position, scale=("1.0", "1.0", "1.0"), orientation=("0.0", "0.0", "0.0", "1.0")):
    return {
        "type": "TransformDefinitionComponent",
        "name": "component_transform1",
        "position": vec(*position),
        "orientation": {
            "x": Num(orientation[0]),
            "y": Num(orientation[1]),
            "z": Num(orientation[2]),
            "w": Num(orientation[3]),
        },
        "scale": vec(*scale),
        "inheritOnlyPosition": False,
        "inheritRotation": True,
    }


def vfx(filename, name="entity_vfx_filename1"):
    return {
        "type": "VfxDefinitionComponent",
        "name": name,
        "filename": filename,
        "hardKillOnDestroy": False,
    }


def entity(name, ident, components):
    return {"type": "Entity", "name": name, "id": ident, "components": components}


def arrow(ident, direction, position):
    return entity(
        "droplight",
        ident,
        [transform(position, orientation=("0.0", "-0.0", "0.0", "1.0")),
         vfx(ARROW_PARTICLE.format(direction))],
    )


def game_entities(area):
    """Copies of the game's own entities: never the family's."""
    return [
        entity("waypoint_" + area, 1873612451, [
            transform(("12.5", "0.0", "-7.25")),
            vfx("data/hd/vfx/particles/objects/waypoint/waypoint_glow.particles"),
        ]),
        # The game's own droplights play game particles: not route arrows.
        entity("droplight", 3402187743, [
            transform(("-3.0", "3.2E-05", "4.75")),
            vfx("data/hd/vfx/particles/lights/torch_flicker.particles"),
        ]),
        entity("torch_" + area, 1873612451, [
            transform(("-0.0", "0.0", "2.0"), scale=("0.85", "0.85", "0.85")),
            {"type": "ModelDefinitionComponent", "name": "entity_root_model1",
             "filename": "data/hd/env/model/act1/torch/torch_wall.model",
             "visibleLayers": 1, "lightMask": 19, "shadowMask": 3,
             "ghostShadows": False, "floorModel": False, "terrainBlendEnableYUpBlend": False,
             "terrainBlendMode": 1},
        ]),
    ]


def dependencies(particles, json_files=(), textures=()):
    return {
        "particles": [{"path": p} for p in particles],
        "models": [{"path": "data/hd/env/model/act1/torch/torch_wall.model"}],
        "skeletons": [],
        "animations": [],
        "textures": [{"path": t} for t in textures],
        "physics": [],
        "json": [{"path": j} for j in json_files],
        "variantdata": [],
        "objecteffects": [],
        "other": [],
    }


def preset(entities, deps, biome="data/hd/env/biomes/default.biome"):
    return {
        "type": "Preset",
        "name": "preset",
        "entities": entities,
        "terrain": entity("terrain", 2145613980, [
            transform(("0.0", "0.0", "0.0")),
            {"type": "TerrainDefinitionComponent", "name": "entity_terrain1",
             "terrainHeight": Num("0.0")},
        ]),
        "biomeFilename": biome,
        "perTileBiomeOverrides": [],
        "specialTiles": {},
        "dependencies": deps,
    }


GAME_PARTICLES = [
    "data/hd/vfx/particles/objects/waypoint/waypoint_glow.particles",
    "data/hd/vfx/particles/lights/torch_flicker.particles",
]


def glow_preset(ids, area):
    # Owned arrows lead the list the way a prepend install leaves them.
    arrows = []
    used = []
    for i, ident in enumerate(ids):
        direction = DIRECTIONS[i % len(DIRECTIONS)]
        arrows.append(arrow(ident, direction, (f"{2.5 * (i + 1)}", "0.0", f"{-1.5 * i}")))
        if direction not in used:
            used.append(direction)
    particles = GAME_PARTICLES + [ARROW_PARTICLE.format(d) for d in used]
    textures = [ARROW_TEXTURE.format(d) for d in used]
    return preset(arrows + game_entities(area), dependencies(particles, textures=textures))


def bridge_preset(n):
    bridge = entity(f"pf_navi_special_riverflame_bridge{n}", 1998403000 + n, [
        transform((f"{10.5 * n}", "-0.0", "3.2E-05")),
        {"type": "PrefabPlacementDefinitionComponent", "name": "entity_prefab1",
         "prefab": BRIDGE_PREFAB.format(n)},
    ])
    deps = dependencies(GAME_PARTICLES, json_files=[BRIDGE_PREFAB.format(n)])
    # A bridge row appends, so the game entities come first here as well.
    return preset(game_entities(f"riverflame{n}") + [bridge], deps,
                  biome="data/hd/env/biomes/act4_lava.biome")


def halls_preset(first_id, count, area):
    return glow_preset(list(range(first_id, first_id + count)), area)


def bridge_prefab(n):
    arrows = [arrow(1998403100 + 10 * n + i, DIRECTIONS[(n + i) % 4], (f"{1.5 * i}", "0.0", "0.5"))
              for i in range(2)]
    used = sorted({DIRECTIONS[(n + i) % 4] for i in range(2)})
    return {
        "type": "Prefab",
        "name": f"pf_navi_riverflame_bridge{n}",
        "entities": arrows,
        "dependencies": dependencies([ARROW_PARTICLE.format(d) for d in used],
                                     textures=[ARROW_TEXTURE.format(d) for d in used]),
    }


PRESETS = {
    "hd/env/preset/act1/catacomb/cateway.json": glow_preset([1998401101, 1998401102], "cateway"),
    "hd/env/preset/act1/catacomb/catnway.json": glow_preset([1998401103, 1998401104], "catnway"),
    "hd/env/preset/act1/catacomb/catsway.json": glow_preset([1998401105, 1998401106], "catsway"),
    "hd/env/preset/act1/catacomb/catwway.json": glow_preset([1998401107, 1998401108], "catwway"),
    # One id for every arrow of these areas; the game's files repeat ids too.
    "hd/env/preset/act3/travincal/mephewarp.json": glow_preset([9999996974, 9999996974], "mephewarp"),
    "hd/env/preset/act3/travincal/mephnwarp.json": glow_preset([9999996974, 9999996974], "mephnwarp"),
    "hd/env/preset/act3/travincal/mephswarp.json": glow_preset([9999996974], "mephswarp"),
    "hd/env/preset/act3/travincal/mephwwarp.json": glow_preset([9999996974], "mephwwarp"),
    "hd/env/preset/act4/diab/bridge1.json": bridge_preset(1),
    "hd/env/preset/act4/diab/bridge2.json": bridge_preset(2),
    "hd/env/preset/act4/diab/bridge3.json": bridge_preset(3),
    "hd/env/preset/act4/diab/bridge4.json": bridge_preset(4),
    "hd/env/preset/expansion/wildtemple/tempnwway.json": halls_preset(1998402000, 4, "tempnwway"),
    "hd/env/preset/expansion/wildtemple/tempseway.json": halls_preset(1998402100, 3, "tempseway"),
    "hd/env/preset/expansion/wildtemple/tempswway.json": halls_preset(1998402396, 4, "tempswway"),
    "hd/env/preset/expansion/baallair/baaleway.json": glow_preset([9999996974], "baaleway"),
    "hd/env/preset/expansion/baallair/baalnway.json": glow_preset([9999996974], "baalnway"),
    "hd/env/preset/expansion/baallair/baalsway.json": glow_preset([9999996974, 9999996974], "baalsway"),
    "hd/env/preset/expansion/baallair/baalwway.json": glow_preset([9999996974], "baalwway"),
}

README = """SAMPLE CONTENT

This folder is the sample installation source of the Vorn arrow installer:
the demo, the packaged release and the tests use it until the mod's own art
replaces it.

- hd/env/preset/...: the shared preset files, each with the family's arrows
  for its area and a few copies of the game's own entities.
- hd/env/vorn/act4diabbridge/...: the four bridge prefabs.
- hd/directionarrows/particles/*.particles and
  hd/directionarrows/textures/*.texture are PLACEHOLDERS, not game-ready art.

Generated by scripts/make_sample_payload.py. This README is not one of the
installer's files and is never installed.
"""


PLACEHOLDER_README = """SAMPLE CONTENT: PLACEHOLDERS

The eight files under particles/ and textures/ are placeholders of the sample
payload, not game-ready art. The mod's own direction arrow files replace them
under the same names. This README is not one of the installer's files and is
never installed.
"""


def write(rel, text):
    path = os.path.join(ROOT, *rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    for rel, doc in PRESETS.items():
        write(rel, dump(doc) + "\n")
    for n in range(1, 5):
        write(f"hd/env/vorn/act4diabbridge/pf_navi_riverflame_bridge{n}.json",
              dump(bridge_prefab(n)) + "\n")
    for d in DIRECTIONS:
        write(f"hd/directionarrows/particles/directionarrows_{d}.particles",
              f"VORN SAMPLE PLACEHOLDER: direction arrow particle {d}\n")
        write(f"hd/directionarrows/textures/directionarrows_{d}.texture",
              f"VORN SAMPLE PLACEHOLDER: direction arrow texture {d}\n")
    write("README-SAMPLE.txt", README)
    write("hd/directionarrows/README-SAMPLE.txt", PLACEHOLDER_README)
    return 0


if __name__ == "__main__":
    sys.exit(main())
