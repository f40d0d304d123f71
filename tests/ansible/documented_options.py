"""Every option each module takes is documented, with its suboptions, as the module's own
option table has it (type, elements, required, default), and nothing is documented that it does not take:
the options the two modules share come from one documentation fragment, and a module that
lost it, or a table that grew an option, must show here.

    python3 documented_options.py REPO
"""
import importlib
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing left behind in the repository
sys.path.insert(0, sys.argv[1] + '/ansible')

MODULES = ['inventory', 'upgrade']


class OptionsTaken(Exception):
    pass


class OptionsReader:
    """Stands in for AnsibleModule: keeps the option table a module's main() builds."""

    def __init__(self, argument_spec, **_):
        raise OptionsTaken(argument_spec)


def options_taken(name):
    module = importlib.import_module('ansible_collections.plinvar.fleet.plugins.modules.' + name)
    module.AnsibleModule = OptionsReader
    try:
        module.main()
    except OptionsTaken as taken:
        return taken.args[0]
    raise AssertionError('%s: main() built no AnsibleModule' % name)


def documented(name):
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=sys.argv[1] + '/ansible',
               ANSIBLE_COLLECTIONS_SCAN_SYS_PATH='false', ANSIBLE_NOCOLOR='1')
    out = subprocess.run(['ansible-doc', '--json', 'plinvar.fleet.' + name], env=env,
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)['plinvar.fleet.' + name]['doc']['options']


def differences(where, taken_options, docs):
    found = []
    for option in sorted(set(taken_options) | set(docs)):
        at = where + option
        if option not in docs:
            found.append('%s is taken but not documented' % at)
            continue
        if option not in taken_options:
            found.append('%s is documented but not taken' % at)
            continue
        taken, told = taken_options[option], docs[option]
        for field, missing in (('type', 'str'), ('elements', None), ('required', False),
                               ('default', None)):
            if taken.get(field, missing) != told.get(field, missing):
                found.append('%s: %s %r as taken, %r in the documentation' % (
                    at, field, taken.get(field, missing), told.get(field, missing)))
        if taken.get('options') or told.get('suboptions'):
            found += differences(at + '.', taken.get('options') or {},
                                 told.get('suboptions') or {})
    return found


failures = 0
for name in MODULES:
    for problem in differences(name + ': ', options_taken(name), documented(name)):
        print('FAIL: ' + problem)
        failures += 1
print('%d modules: every option documented as taken' % len(MODULES) if failures == 0 else
      '%d differences' % failures)
sys.exit(1 if failures else 0)
