"""What importlib.metadata reports for the distributions of some folders, one line per field:

    code <TAB> field <TAB> =value      (the value with \\, line feed, CR and TAB escaped)
    code <TAB> field <TAB> !           (no such field)

Usage: reference.py ROOT FOLDER... (the folders as the scanned system names them, under ROOT).
Of two distributions of one normalised name the first counts, as importlib's own lookups
decide (the key is the distribution's _normalized_name).

The fields graph:Requires and graph:Unsatisfied come from importlib's requires(), each
requirement parsed and its marker evaluated by the packaging library, for the environment
that the variable MARKERS gives as JSON.
"""
import email
import importlib.metadata as metadata
import json
import os
import sys
from importlib.metadata import _adapters
from urllib.parse import quote

try:
    import packaging.requirements
except ImportError:
    # An interpreter of its own (pyenv's) without it: the system's copy is pure Python.
    sys.path.append('/usr/lib/python3/dist-packages')
    import packaging.requirements
from packaging.utils import canonicalize_name

MULTIPLE = {k.lower() for k in _adapters.Message.multiple_use_keys}
GRAPH = ('graph:Requires', 'graph:Unsatisfied')
FIELDS = sys.stdin.read().split()
MARKERS = json.loads(os.environ.get('MARKERS', '{}'))


def requires(dist, meta):
    # Distribution.requires, from metadata that may have been read with replacements.
    listed = meta.get_all('Requires-Dist')
    if listed:
        return listed
    source = dist.read_text('requires.txt')
    return list(dist._deps_from_requires_text(source)) if source is not None else []


def graph(dist, meta, code, codes):
    """The codes the requirements name that apply, and the names or texts that no code has."""
    required, unsatisfied = [], []
    for text in requires(dist, meta):
        if not text.strip():
            continue
        try:
            requirement = packaging.requirements.Requirement(text)
            applies = (requirement.marker is None or
                       requirement.marker.evaluate(dict(MARKERS, extra='')))
        except packaging.requirements.InvalidRequirement:
            unsatisfied.append(text.strip())
            continue
        if not applies:
            continue
        key = canonicalize_name(requirement.name)
        if key not in codes:
            if requirement.name not in unsatisfied:
                unsatisfied.append(requirement.name)
        elif key != code and key not in required:
            required.append(key)
    return ', '.join(required), ', '.join(unsatisfied)


def escape(value):
    return (value.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r')
            .replace('\t', '\\t'))


def replaced_metadata(dist):
    # importlib refuses metadata that is not UTF-8; read the same file with each bad byte as
    # U+FFFD and parse it as importlib does.
    for name in ('METADATA', 'PKG-INFO', ''):
        try:
            data = (dist._path / name).read_bytes()
        except OSError:
            continue
        text = data.decode('utf-8', 'replace').replace('\r\n', '\n').replace('\r', '\n')
        if text:
            return _adapters.Message(email.message_from_string(text))
    return _adapters.Message(email.message_from_string(''))


def main():
    root = sys.argv[1].rstrip('/')
    folders = [root + f for f in sys.argv[2:]]
    seen = set()
    dists = []
    for dist in metadata.distributions(path=folders):
        key = dist._normalized_name
        if key not in seen:
            seen.add(key)
            dists.append(dist)
    codes = {key.replace('_', '-') for key in seen}
    for dist in dists:
        code = dist._normalized_name.replace('_', '-')
        try:
            meta = dist.metadata
        except UnicodeDecodeError:
            meta = replaced_metadata(dist)
        values = {}
        for field in FIELDS:
            if field in GRAPH:
                continue
            if field.lower() in MULTIPLE:
                found = meta.get_all(field)
                values[field] = '\n'.join(found) if found else None
            else:
                values[field] = meta[field]
        values['location'] = str(dist.locate_file(''))[len(root):]
        installer = dist.read_text('INSTALLER')
        values['installer'] = installer.strip() if installer is not None else None
        name = meta['Name']
        # The package-url rule: lower case and '_' as '-', dots kept.
        normalized = name.lower().replace('_', '-') if name else code
        purl = 'pkg:pypi/' + quote(normalized, safe=':')
        if meta['Version']:
            purl += '@' + quote(meta['Version'], safe=':')
        values['purl'] = purl
        if GRAPH[0] in FIELDS:
            values[GRAPH[0]], values[GRAPH[1]] = graph(dist, meta, code, codes)
        for field, value in values.items():
            print(code, field, '!' if value is None else '=' + escape(value), sep='\t')


main()
