#!/usr/bin/env python3
"""Writes a root tree with COUNT Python distributions for the python plug-in's benchmark:
usr/lib/python3.11 (so that one Python 3 is found) and, in usr/lib/python3/dist-packages,
dist-info folders (METADATA of about 2 KB with classifiers, requirements and a body,
INSTALLER, RECORD) and every tenth one an egg-info folder. Deterministic for a seed.

    bench/gen_python_tree.py --count 3000 --seed 1 --out /tmp/pyroot
"""
import argparse
import os
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--count', type=int, required=True)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--out', required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(os.path.join(args.out, 'usr/lib/python3.11'), exist_ok=True)
    folder = os.path.join(args.out, 'usr/lib/python3/dist-packages')
    os.makedirs(folder, exist_ok=True)
    for i in range(args.count):
        name = 'Bench_Package.%d-%s' % (i, rng.choice(['core', 'utils', 'client', 'py']))
        version = '%d.%d.%d' % (rng.randrange(10), rng.randrange(30), rng.randrange(100))
        egg = i % 10 == 9
        entry = '%s-%s.%s' % (name.replace('-', '_'), version, 'egg-info' if egg else 'dist-info')
        path = os.path.join(folder, entry)
        os.makedirs(path, exist_ok=True)
        lines = ['Metadata-Version: %s' % ('1.2' if egg else '2.1'), 'Name: ' + name,
                 'Version: ' + version, 'Summary: Package %d of the benchmark tree' % i,
                 'Home-page: https://example.org/%d' % i, 'Author: Author %d' % i,
                 'Author-email: author%d@example.org' % i, 'License: MIT',
                 'Requires-Python: >=3.7']
        lines += ['Classifier: Programming Language :: Python :: 3.%d' % k for k in range(7, 13)]
        lines += ['Requires-Dist: dependency-%d (>=1.%d)' % (rng.randrange(args.count), k)
                  for k in range(rng.randrange(6))]
        body = '\n'.join('Line %d of the long description of package %d.' % (k, i)
                         for k in range(20))
        if egg:
            text = '\n'.join(lines) + '\nDescription: ' + body.replace('\n', '\n        ') + '\n'
            open(os.path.join(path, 'PKG-INFO'), 'w').write(text)
        else:
            text = '\n'.join(lines) + '\nDescription-Content-Type: text/plain\n\n' + body + '\n'
            open(os.path.join(path, 'METADATA'), 'w').write(text)
            open(os.path.join(path, 'INSTALLER'), 'w').write('pip\n')
            open(os.path.join(path, 'RECORD'), 'w').write(
                ''.join('%s/f%d.py,sha256=x,1\n' % (name, k) for k in range(10)))


main()
