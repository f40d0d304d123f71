# -*- coding: utf-8 -*-
# Shared by the plinvar.fleet modules: the device list handed to plinvar-cli, running it, and
# reading its JSON event lines.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import csv
import json
import os
import tempfile

# Exit statuses of plinvar-cli.
EXIT_OK = 0
EXIT_ATTENTION = 1
EXIT_USAGE = 2

# A device list in a task: its credentials never reach the command line or a file; the list
# goes to plinvar-cli on standard input, which it keeps in memory only.
DEVICE_LIST_SPEC = dict(
    type='list',
    elements='dict',
    options=dict(
        address=dict(type='str', required=True),
        description=dict(type='str', default=''),
        community=dict(type='str', no_log=True),
        password=dict(type='str', no_log=True),
        profile=dict(type='str'),
    ),
)

# Credentials apart from the list: a credentials file on the managed host (mode 0600, its
# owner the user plinvar-cli runs as), or one SNMPv3 user given in the task, which the module
# writes to a private temporary credentials file for the one run and removes again.
CREDENTIALS_FILE_SPEC = dict(type='path')
SNMPV3_SPEC = dict(
    type='dict',
    options=dict(
        user=dict(type='str', required=True),
        auth=dict(type='str', default='SHA-256'),
        auth_passphrase=dict(type='str', required=True, no_log=True),
        privacy=dict(type='str', default='AES-128'),
        privacy_passphrase=dict(type='str', no_log=True),
        upload_password=dict(type='str', no_log=True),
    ),
)
# What both modules take to name the devices and reach plinvar-cli, and how those options go
# together.
DEVICE_ARGUMENT_SPEC = dict(
    devices=dict(type='path'),
    device_list=DEVICE_LIST_SPEC,
    credentials_file=CREDENTIALS_FILE_SPEC,
    snmpv3=SNMPV3_SPEC,
    expect_version=dict(type='str'),
    parallel=dict(type='int', default=1),
    report=dict(type='path'),
    cli=dict(type='path'),
)
DEVICE_MUTUALLY_EXCLUSIVE = [('devices', 'device_list'), ('credentials_file', 'snmpv3')]
DEVICE_REQUIRED_ONE_OF = [('devices', 'device_list')]

# The profile the module's own credentials file holds, the default one of that file.
TASK_PROFILE = 'task'
# RFC 3414 refuses shorter passphrases; plinvar-cli does too.
MIN_PASSPHRASE = 8

# How many devices msg names; the whole list is in the result's devices.
MSG_DEVICES = 20


def _has_control(text):
    return any(ord(c) < 0x20 or ord(c) == 0x7f for c in text)


def device_list_problem(device_list):
    """Why device_list cannot be written as device list lines, or None.

    A field with ':' or a line break would shift the fields of its line or start another
    device's line, so such entries are refused here. Every other rule of a device line
    (the address form, lengths, duplicates) is plinvar-cli's own. The message names the entry
    and the field, never a credential's value."""
    for index, entry in enumerate(device_list):
        where = 'device_list entry %d (address %s)' % (index + 1, entry['address'])
        profile = entry.get('profile')
        for field in ('address', 'description', 'community', 'password', 'profile'):
            value = entry.get(field) or ''
            if ':' in value:
                return '%s: its %s holds a ":", which the device list format cannot carry' % (
                    where, field)
            if _has_control(value):
                return '%s: its %s holds a line break or another control character' % (
                    where, field)
        if profile is not None:
            # The credentials come from the credentials file: the line holds none.
            if entry.get('community') is not None or entry.get('password') is not None:
                return '%s: give either profile or community and password, not both' % where
            if profile != '' and not all(c.isalnum() or c in '-_.' for c in profile):
                return '%s: its profile is no profile name (letters, digits, . _ -)' % where
            continue
        for field in ('community', 'password'):
            value = entry.get(field) or ''
            if value == '' or any(c.isspace() for c in value):
                return '%s: its %s is empty or holds white space' % (where, field)
    return None


def snmpv3_problem(snmpv3):
    """Why the task's SNMPv3 user cannot be written as a credentials file, or None. Names the
    field, never its value."""
    if snmpv3 is None:
        return None
    for field in ('user', 'auth', 'auth_passphrase', 'privacy', 'privacy_passphrase',
                  'upload_password'):
        value = snmpv3.get(field)
        if value is None:
            continue
        if _has_control(value):
            return 'snmpv3.%s holds a line break or another control character' % field
        if value != value.strip():
            return 'snmpv3.%s starts or ends with white space' % field
    for field in ('auth_passphrase', 'privacy_passphrase'):
        value = snmpv3.get(field)
        if value is not None and len(value) < MIN_PASSPHRASE:
            return 'snmpv3.%s has fewer than %d characters (RFC 3414)' % (field, MIN_PASSPHRASE)
    no_privacy = (snmpv3.get('privacy') or '').lower() == 'none'
    if no_privacy != (snmpv3.get('privacy_passphrase') is None):
        return ('snmpv3.privacy_passphrase is needed unless privacy is none, and only then '
                'left out')
    return None


def credentials_text(snmpv3):
    """The task's SNMPv3 user as a credentials file of one default profile. Every value is
    written as text:VALUE, so none is taken for a variable or a file name."""
    lines = ['default = %s' % TASK_PROFILE, '[%s]' % TASK_PROFILE,
             'user = text:%s' % snmpv3['user'], 'auth = %s' % snmpv3['auth'],
             'auth-passphrase = text:%s' % snmpv3['auth_passphrase'],
             'privacy = %s' % snmpv3['privacy']]
    if snmpv3.get('privacy_passphrase') is not None:
        lines.append('privacy-passphrase = text:%s' % snmpv3['privacy_passphrase'])
    if snmpv3.get('upload_password') is not None:
        lines.append('upload-password = text:%s' % snmpv3['upload_password'])
    return '\n'.join(lines) + '\n'


def credentials_args(module):
    """plinvar-cli's --credentials for the task: the credentials_file given, or a private
    temporary file holding the task's snmpv3 user, removed when the module ends."""
    p = module.params
    if p.get('credentials_file') is not None:
        return ['--credentials', p['credentials_file']]
    if p.get('snmpv3') is None:
        return []
    problem = snmpv3_problem(p['snmpv3'])
    if problem:
        module.fail_json(msg=problem)
    # mkstemp makes the file for this user alone (mode 0600), under a name of its own.
    fd, path = tempfile.mkstemp(prefix='plinvar-credentials-', suffix='.conf',
                                dir=module.tmpdir)
    module.add_cleanup_file(path)
    with os.fdopen(fd, 'w') as out:
        out.write(credentials_text(p['snmpv3']))
    return ['--credentials', path]


def fail_on_bad_device_list(module):
    """Refuses a device_list plinvar-cli would misread, before any device is asked."""
    if module.params['device_list'] is not None:
        problem = device_list_problem(module.params['device_list'])
        if problem:
            module.fail_json(msg=problem)


def expect_version_problem(version):
    """Why version cannot be an expected version, or None: plinvar-cli's own rule, so the task
    fails before any device is written. Device answers lose their line feeds, so a version
    with one (a YAML block scalar, expect_version: |, ends in one) or with another control
    character, or with nothing but spaces, could never be matched."""
    if version is None:
        return None
    if _has_control(version):
        return ('expect_version holds a line feed or another control character, which no '
                "device's answer can match (a YAML block scalar written with | ends in a line "
                'feed: use |- or a plain value)')
    if version.strip(' ') == '':
        return "expect_version holds nothing but spaces, which no device's answer can match"
    return None


def fail_on_bad_expect_version(module):
    """Refuses an expected version no device could ever report, before any device is asked."""
    problem = expect_version_problem(module.params['expect_version'])
    if problem:
        module.fail_json(msg=problem)


def device_list_text(device_list):
    def credentials(d):
        if d.get('profile') is not None:
            return '@' + d['profile']
        return '%s:%s' % (d['community'], d['password'])
    return ''.join('%s:%s:%s\n' % (d['address'], d['description'] or '', credentials(d))
                   for d in device_list)


def cli_path(module):
    if module.params['cli']:
        return module.params['cli']
    return module.get_bin_path('plinvar-cli', required=True)


def devices_source(module):
    """The --devices argument and what goes to standard input."""
    if module.params['device_list'] is not None:
        return '-', device_list_text(module.params['device_list'])
    return module.params['devices'], None


def devices_argv(module):
    """The options both modules give plinvar-cli for the devices (the list, how many at once,
    the expected version, the credentials), and what goes to its standard input."""
    p = module.params
    devices_arg, stdin_text = devices_source(module)
    argv = ['--devices', devices_arg, '--parallel', str(p['parallel'])]
    if p['expect_version'] is not None:
        argv += ['--expect-version', p['expect_version']]
    return argv + credentials_args(module), stdin_text


def start_checks(module):
    """Refuses, before any device is asked, a device_list or an expected version plinvar-cli
    would misread or no device could match."""
    fail_on_bad_device_list(module)
    fail_on_bad_expect_version(module)


def run_cli(module, argv, stdin_text):
    """Runs plinvar-cli and returns its exit status, its events and its standard error.

    plinvar-cli stops (its record kept) as soon as this module's process ends, so a killed
    controller leaves no device being flashed by a process nobody waits for. Each warning
    it gave becomes a warning of the task."""
    # An argument list, never a shell line: no value is read by a shell, and no variable or
    # '~' in a path is expanded a second time.
    rc, out, err = module.run_command(argv + ['--stop-with-parent'], data=stdin_text,
                                      binary_data=True, expand_user_and_vars=False)
    events = json_events(out)
    for event in events:
        if event.get('event') == 'warning' and event.get('message'):
            module.warn('plinvar-cli: %s' % event['message'])
    return rc, events, err


def json_events(text):
    events = []
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and 'event' in event:
            events.append(event)
    return events


# Rows of a CSV report that are no device: the run's own row and the skipped list lines.
_CSV_OTHER_ROWS = ('run_ended', 'run_not_ended', 'skipped_line')


def report_devices(path):
    """The device entries of a plinvar-cli report (JSON, or CSV for a .csv name), in the
    list's order; [] when there is none to read."""
    try:
        if path.lower().endswith('.csv'):
            with open(path, newline='') as report:
                return [row for row in csv.DictReader(report)
                        if row.get('outcome') not in _CSV_OTHER_ROWS]
        with open(path) as report:
            devices = json.load(report).get('devices', [])
            return [d for d in devices if isinstance(d, dict)]
    except (OSError, ValueError, AttributeError):
        return []


def counts_of(events):
    """The end event's counts, without its bookkeeping."""
    for event in reversed(events):
        if event.get('event') == 'end':
            return dict((k, v) for k, v in event.items()
                        if k not in ('event', 't_ms', 'exit_status'))
    return {}


def name_devices(entries):
    """'ADDRESS (DESCRIPTION): REASON; ...' for at most MSG_DEVICES devices."""
    names = []
    for entry in entries[:MSG_DEVICES]:
        text = entry['address']
        if entry.get('description'):
            text += ' (%s)' % entry['description']
        text += ': %s' % (entry.get('reason') or entry.get('outcome') or 'no answer')
        names.append(text)
    if len(entries) > MSG_DEVICES:
        names.append('and %d more' % (len(entries) - MSG_DEVICES))
    return '; '.join(names)


def stopped_message(rc):
    # 128 + N when it stopped on signal N itself (Ctrl-C, SIGTERM, SIGHUP); below 0 when the
    # signal ended it outright.
    if rc >= 128:
        return 'plinvar-cli was stopped by signal %d (exit status %d)' % (rc - 128, rc)
    if rc < 0:
        return 'plinvar-cli was ended by signal %d' % -rc
    return None


def refused_message(rc, err):
    lines = [line for line in (err or '').splitlines() if line.strip()]
    return 'plinvar-cli refused the input (exit status %d): %s' % (
        rc, ' '.join(lines) if lines else 'no reason given')


def listed_count_problem(module, counts, stderr):
    """When a device_list entry gave no device (plinvar-cli drops such lines with a
    warning), the run covered less than the task named: that is an error, not a warning."""
    device_list = module.params['device_list']
    if device_list is None or 'devices' not in counts:
        return None
    if counts['devices'] == len(device_list):
        return None
    lines = [line for line in (stderr or '').splitlines() if line.strip()]
    return ('device_list has %d entries, but plinvar-cli took only %d of them as devices '
            '(entry N is line N): %s' % (len(device_list), counts['devices'], ' '.join(lines)))


def skipped_lines_of(events):
    """The device list's lines that gave no device, from plinvar-cli's skipped_line events:
    number, stable reason and its words (never the line's text, which may hold credentials)."""
    return [dict(line=e.get('line'), reason=e.get('reason'), message=e.get('message', ''))
            for e in events if e.get('event') == 'skipped_line']


def skipped_lines_message(lines):
    """'the device list has 1 line that gave no device: line 4: REASON' for at most
    MSG_DEVICES lines."""
    named = ['line %s: %s' % (line['line'], line['message']) for line in lines[:MSG_DEVICES]]
    if len(lines) > MSG_DEVICES:
        named.append('and %d more' % (len(lines) - MSG_DEVICES))
    return 'the device list has %d %s that gave no device: %s' % (
        len(lines), 'line' if len(lines) == 1 else 'lines', '; '.join(named))


def fail_unless_every_device_went(module, rc, counts, err, result):
    """Fails the task when plinvar-cli refused its input, was stopped by a signal, took
    fewer devices than device_list named, or the list had lines that gave no device (in
    result's skipped_lines); returns when every device went its way."""
    if rc == EXIT_USAGE:
        module.fail_json(msg=refused_message(rc, err), **result)
    stopped = stopped_message(rc)
    if stopped:
        module.fail_json(msg=stopped, **result)
    problem = listed_count_problem(module, counts, err)
    if problem:
        module.fail_json(msg=problem, **result)
    # Such a line may name a device the operator wanted and nobody touched.
    if result.get('skipped_lines'):
        module.fail_json(msg=skipped_lines_message(result['skipped_lines']), **result)
