#!/usr/bin/env python3
"""Writes a configuration with some of its tables only, to standard output.

    tables.py CONFIG [--set PLUGIN.ATTRIBUTE=VALUE ...] (--drop | --keep) [TABLE ...]

--drop leaves the tables named out, --keep all others. The data providers that no table links
to any more go too, and the plug-ins that no provider uses, so that what is left out costs
nothing but the loading of its plug-in. --set gives a plug-in that is kept an attribute."""
import argparse
import sys
import xml.etree.ElementTree as ET

parser = argparse.ArgumentParser()
parser.add_argument("config")
parser.add_argument("--set", action="append", default=[], metavar="PLUGIN.ATTRIBUTE=VALUE")
choice = parser.add_mutually_exclusive_group(required=True)
choice.add_argument("--drop", nargs="*", metavar="TABLE")
choice.add_argument("--keep", nargs="*", metavar="TABLE")
args = parser.parse_args()

tree = ET.parse(args.config)
root = tree.getroot()
keep = args.keep is not None
named = set(args.keep if keep else args.drop)
found = set()
for group in root.iter("TableGroup"):
    for table in list(group.findall("Table")):
        found.add(table.get("name"))
        if (table.get("name") in named) != keep:
            group.remove(table)
if named - found:
    sys.exit("tables.py: no table %s in %s" % (", ".join(sorted(named - found)), args.config))
linked = {link.get("name") for link in root.iter("DataProviderLink")}
providers = root.find("DataProviders")
for provider in list(providers):
    if provider.get("name") not in linked:
        providers.remove(provider)
used = {provider.get(operand).split(".")[0] for provider in providers
        for operand in ("listOperand", "infoOperand") if provider.get(operand)}
plugins = root.find("Plugins")
for plugin in list(plugins):
    if plugin.get("name") not in used:
        plugins.remove(plugin)
for setting in args.set:
    target, _, value = setting.partition("=")
    name, _, attribute = target.partition(".")
    if not attribute:
        sys.exit("tables.py: --set needs PLUGIN.ATTRIBUTE=VALUE: " + setting)
    for plugin in plugins.findall("Plugin[@name='%s']" % name):
        element = plugin.find("Attribute[@name='%s']" % attribute)
        if element is None:
            element = ET.SubElement(plugin, "Attribute", name=attribute)
        element.set("value", value)
tree.write(sys.stdout, encoding="unicode", xml_declaration=True)
