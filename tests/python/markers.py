"""How Python's own libraries read requirements, for the table tests of the python plug-in.

    markers.py evaluate       each line of standard input a requirement; prints for each
                              "applies", "excluded" or "invalid" as the packaging library
                              parses it and evaluates its marker for the environment that
                              the variable MARKERS gives as JSON (extra empty)
    markers.py requires-text  standard input a requires.txt; prints the requirements that
                              importlib.metadata makes of it, one a line
"""
import importlib.metadata
import json
import os
import sys

try:
    import packaging.requirements
except ImportError:
    # An interpreter of its own (pyenv's) without it: the system's copy is pure Python.
    sys.path.append('/usr/lib/python3/dist-packages')
    import packaging.requirements
from packaging.markers import UndefinedComparison
from packaging.version import InvalidVersion


def outcome(text, environment):
    try:
        requirement = packaging.requirements.Requirement(text)
    except packaging.requirements.InvalidRequirement:
        return 'invalid'
    if requirement.marker is None:
        return 'applies'
    try:
        return 'applies' if requirement.marker.evaluate(environment) else 'excluded'
    except UndefinedComparison:
        return 'invalid'
    except InvalidVersion:
        # A version that is not one compares false.
        return 'excluded'


def main():
    text = sys.stdin.read()
    if sys.argv[1] == 'evaluate':
        environment = dict(json.loads(os.environ['MARKERS']), extra='')
        for line in text.split('\n')[:-1]:
            print(outcome(line, environment))
    else:
        for requirement in importlib.metadata.Distribution._deps_from_requires_text(text):
            print(requirement)


main()
