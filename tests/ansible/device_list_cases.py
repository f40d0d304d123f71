"""The device_list entries the modules refuse before plinvar-cli runs, and the lines they
write for the rest: a field that could shift the fields of its line, or start another
device's line, must never reach plinvar-cli, and no refusal may repeat a credential.

    python3 device_list_cases.py REPO
"""
import sys

sys.dont_write_bytecode = True  # nothing left behind in the repository
sys.path.insert(0, sys.argv[1] + '/ansible')
from ansible_collections.plinvar.fleet.plugins.module_utils.plinvar_cli import (  # noqa: E402
    device_list_problem, device_list_text)

GOOD = dict(address='192.0.2.10', description='Front door', community='c0mmunity',
            password='s3cret!pw')

# (what changes in a second, otherwise good entry; words the refusal must hold, or None)
CASES = [
    ({}, None),
    (dict(description=''), None),
    (dict(description='rack 2: top'), 'its description holds a ":"'),
    (dict(description='rack 2\n# top'), 'its description holds a line break'),
    (dict(address='192.0.2.11\r'), 'its address holds a line break'),
    (dict(password='pa:ss9word'), 'its password holds a ":"'),
    (dict(password='pass word9'), 'its password is empty or holds white space'),
    (dict(password='pass\tword9'), 'its password holds a line break or another control'),
    (dict(community=''), 'its community is empty or holds white space'),
    (dict(community='pub\x7flic9'), 'its community holds a line break or another control'),
]

failures = 0
for change, wanted in CASES:
    second = dict(GOOD, address='192.0.2.11')
    second.update(change)
    problem = device_list_problem([dict(GOOD), second])
    if wanted is None:
        ok = problem is None and device_list_text([GOOD, second]).splitlines() == [
            '192.0.2.10:Front door:c0mmunity:s3cret!pw',
            '%s:%s:c0mmunity:s3cret!pw' % (second['address'], second['description'])]
    else:
        ok = (problem is not None and problem.startswith('device_list entry 2 (address ')
              and wanted in problem
              and not any(second[k] and second[k] in problem for k in ('community', 'password')))
    if not ok:
        failures += 1
        print('FAIL: %r gave %r, wanted %r' % (change, problem, wanted))

print('%d device_list cases, %d failed' % (len(CASES), failures))
sys.exit(1 if failures else 0)
