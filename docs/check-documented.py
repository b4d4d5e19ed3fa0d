#!/usr/bin/env python3
"""Fails when a class, struct, union or namespace of the library has no comment.

Doxygen warns about a class only when it has a member of its own, so an exception
class that just inherits its constructors passes unwarned; and it warns about no
namespace, nor about any member of an undocumented one. Reads Doxygen's XML output; the argument is its folder.
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

CHECKED_KINDS = {"class", "struct", "union", "namespace"}


def is_public_library_name(name):
    parts = name.split("::")
    return parts[0] == "Net" and "detail" not in parts


def main(xml_dir):
    undocumented = 0
    for compound in ET.parse(xml_dir / "index.xml").getroot().iter("compound"):
        kind, name = compound.get("kind"), compound.findtext("name")
        if kind not in CHECKED_KINDS or not is_public_library_name(name):
            continue
        definition = ET.parse(xml_dir / f"{compound.get('refid')}.xml").getroot().find("compounddef")
        if kind != "namespace" and definition.find(".//memberdef") is not None:
            continue  # Doxygen itself warns about a class with members
        text = "".join("".join(definition.find(tag).itertext()) for tag in ("briefdescription", "detaileddescription"))
        if not text.strip():
            location = definition.find("location")
            print(f"{location.get('file')}:{location.get('line')}: error: {kind} {name} is not documented.",
                  file=sys.stderr)
            undocumented += 1
    return 1 if undocumented else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
