"""The device_list entries the modules refuse before plinvar-cli runs, and the lines they
write for the rest: a field that could shift the fields of its line, or start another
device's line, must never reach plinvar-cli, and no refusal may repeat a credential.

    python3 device_list_cases.py REPO
"""
import sys

sys.dont_write_bytecode = True  # nothing left behind in the repository
sys.path.insert(0, sys.argv[1] + '/ansible')
from ansible_collections.plinvar.fleet.plugins.module_utils.plinvar_cli import (  # noqa: E402
    credentials_text, device_list_problem, device_list_text, snmpv3_problem)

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

# Entries that name a profile of the credentials file hold no credential of their own.
PROFILED = dict(address='192.0.2.12', description='Core', profile='core')
PROFILE_CASES = [
    ({}, None),
    (dict(profile=''), None),
    (dict(profile='co re'), 'its profile is no profile name'),
    (dict(profile='core\n'), 'its profile holds a line break'),
    (dict(community='c0mmunity'), 'give either profile or community and password'),
]
for change, wanted in PROFILE_CASES:
    entry = dict(PROFILED, community=None, password=None)
    entry.update(change)
    problem = device_list_problem([entry])
    if wanted is None:
        ok = problem is None and device_list_text([entry]) == '192.0.2.12:Core:@%s\n' % (
            entry['profile'])
    else:
        ok = problem is not None and wanted in problem
    if not ok:
        failures += 1
        print('FAIL: profile %r gave %r, wanted %r' % (change, problem, wanted))

# The task's SNMPv3 user: refused with the field's name only, or written as text: values so
# that a passphrase starting "env:" or "file:" is never taken for a reference.
USER = dict(user='ops', auth='SHA-256', auth_passphrase='env:HOME-not-a-ref',
            privacy='AES-128', privacy_passphrase='privpass-9', upload_password='up:load')
SNMPV3_CASES = [
    ({}, None),
    (dict(privacy='none', privacy_passphrase=None), None),
    (dict(auth_passphrase='short7!'), 'snmpv3.auth_passphrase has fewer than 8'),
    (dict(privacy_passphrase='pass\nword99'), 'snmpv3.privacy_passphrase holds a line break'),
    (dict(privacy_passphrase=' padded-pass'), 'snmpv3.privacy_passphrase starts or ends'),
    (dict(privacy_passphrase=None), 'privacy_passphrase is needed'),
    (dict(privacy='none'), 'privacy_passphrase is needed'),
]
for change, wanted in SNMPV3_CASES:
    user = dict(USER)
    user.update(change)
    problem = snmpv3_problem(user)
    if wanted is None:
        text = credentials_text(user)
        ok = (problem is None and 'auth-passphrase = text:env:HOME-not-a-ref\n' in text
              and text.startswith('default = task\n[task]\n')
              and 'upload-password = text:up:load\n' in text)
    else:
        ok = (problem is not None and wanted in problem
              and not any(v and v in problem for v in user.values() if len(v or '') > 5))
    if not ok:
        failures += 1
        print('FAIL: snmpv3 %r gave %r, wanted %r' % (change, problem, wanted))

print('%d device_list cases, %d failed' % (
    len(CASES) + len(PROFILE_CASES) + len(SNMPV3_CASES), failures))
sys.exit(1 if failures else 0)
