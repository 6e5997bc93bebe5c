#!/usr/bin/env python3
# media/ is layered: each folder may include its own headers and those of
# the folders before it in the order given, never one after it.
# usage: media_layers.py <source dir> <folder> [<folder> ...]  (lowest first)
import os, re, sys

root, order = sys.argv[1], sys.argv[2:]
rank = {name: i for i, name in enumerate(order)}
include = re.compile(r'^\s*#\s*include\s+"media/([^/"]+)/[^"]+"', re.M)
faults = []
media = os.path.join(root, 'media')
for folder in sorted(os.listdir(media)):
    path = os.path.join(media, folder)
    if not os.path.isdir(path):
        faults.append('media/%s: a file outside the role folders' % folder)
        continue
    if folder not in rank:
        faults.append('media/%s: a folder missing from the order' % folder)
        continue
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), encoding='utf-8') as f:
            for target in include.findall(f.read()):
                if target not in rank:
                    faults.append('media/%s/%s includes media/%s, not a role folder' % (folder, name, target))
                elif rank[target] > rank[folder]:
                    faults.append('media/%s/%s includes media/%s, a folder above it' % (folder, name, target))
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
