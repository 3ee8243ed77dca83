"""What importlib.metadata reports for the distributions of some folders, one line per field:

    code <TAB> field <TAB> =value      (the value with \\, line feed, CR and TAB escaped)
    code <TAB> field <TAB> !           (no such field)

Usage: reference.py ROOT FOLDER... (the folders as the scanned system names them, under ROOT).
Of two distributions of one normalised name the first counts, as importlib's own lookups
decide (the key is the distribution's _normalized_name).
"""
import email
import importlib.metadata as metadata
import sys
from importlib.metadata import _adapters
from urllib.parse import quote

MULTIPLE = {k.lower() for k in _adapters.Message.multiple_use_keys}
FIELDS = sys.stdin.read().split()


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
    for dist in metadata.distributions(path=folders):
        key = dist._normalized_name
        if key in seen:
            continue
        seen.add(key)
        code = key.replace('_', '-')
        try:
            meta = dist.metadata
        except UnicodeDecodeError:
            meta = replaced_metadata(dist)
        values = {}
        for field in FIELDS:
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
        for field, value in values.items():
            print(code, field, '!' if value is None else '=' + escape(value), sep='\t')


main()
