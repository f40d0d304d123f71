#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: upgrade
short_description: Upgrade the firmware of a list of devices with plinvar-cli
description:
  - Runs C(plinvar-cli --json) on the managed host against a device list and returns one
    result per device.
  - The devices are upgraded over SNMPv2c, TFTP and ICMP echo from the managed host, so run
    the task on a host of the site that reaches them (one play per site).
  - In check mode the module runs C(plinvar-cli --dry-run) instead; every device's version is read,
    nothing is written to any device, and C(changed) says whether a real run would upgrade
    any device.
  - With I(expect_version) and I(skip_current) a second run over an upgraded fleet leaves
    every device alone and returns C(changed=false), so a play can be rerun safely.
  - Credentials never appear in the result, in C(msg) or on plinvar-cli's command line.
    A I(device_list) reaches plinvar-cli on its standard input and is never written to a
    file.
version_added: 1.0.4
author: Plinvar developers
extends_documentation_fragment:
  - plinvar.fleet.devices
requirements:
  - plinvar-cli on the managed host
  - root or C(cap_net_raw) on the managed host for the restart watch by ICMP echo
options:
  firmware:
    description:
      - The firmware image written to every device (of the I(models) given), on the managed
        host.
      - Exactly one of I(firmware), I(images) and I(campaign_file) is required.
    type: path
  models:
    description:
      - The models I(firmware) is for; a device of another model is never sent a byte of it
        and ends C(wrong_model), its reported model in C(reason). In check mode such a
        device's plan is C(wrong_model).
      - Each is a prefix of the device's C(sysObjectID.0) (digits and dots, such as
        C(.1.3.6.1.4.1.32473.2)) or a pattern of its whole C(sysDescr.0) (C(*) and C(?), such
        as C(*model B*)).
    type: list
    elements: str
  images:
    description:
      - In place of I(firmware), one image per model on the managed host, model (as in
        I(models)) to file; each device gets the image of its model, and a device whose model
        matches none ends C(wrong_model).
      - A model here may not hold a C(=); name such a model in a I(campaign_file).
    type: dict
  campaign_file:
    description:
      - In place of I(firmware), a campaign file (TOML) on the managed host naming the images
        by model with their SHA-256 and expected versions (C([[image]]) tables with C(file),
        C(sha256), C(model) or C(models), C(expect_version)); see C(man plinvar-cli).
      - Its images are looked for beside it unless their names are absolute.
    type: path
  parallel:
    description: Up to this many devices at once (1 to 256). In check mode, versions are read
      this many at a time.
    type: int
    default: 1
  expect_version:
    description:
      - A device counts as upgraded only when it reports this version after the upload.
      - With I(skip_current), devices that already report it are left untouched.
      - A version with a line feed or another control character, or with nothing but spaces,
        is refused before any device is touched; no device's answer could match it.
    type: str
  skip_current:
    description: With I(expect_version) (or the expected versions of a I(campaign_file)),
      leave devices that already report it untouched (outcome C(already_current)).
    type: bool
    default: false
  device_timeout:
    description: Fail a device whose turn takes longer, such as C(90s), C(15m) or C(2h) (at
      most C(24h)). Not used in check mode.
    type: str
  max_failures:
    description: Take up no more devices once this many did not succeed; the rest end
      C(not_started). Not used in check mode.
    type: int
  max_failure_percent:
    description: Take up no more devices once more than this share (0 to 100) of the devices
      taken up did not succeed; the rest end C(not_started). Not used in check mode.
    type: int
  waves:
    description:
      - Take the devices up in waves of these sizes, in list order, such as C(1,10%,100%)
        (the shape of Ansible's C(serial)); a percentage is of the whole list, and the last
        size repeats.
      - A wave starts only once the one before ended with at least I(wave_success) of its
        devices upgraded or already current; a wave that falls short stops the campaign and
        the devices left end C(not_started) with a reason naming the wave.
      - In check mode each device's planned wave is returned.
    type: str
  wave_success:
    description: With I(waves), the share of a wave's devices that must succeed for the next
      wave to start, such as C(90%).
    type: str
  window:
    description:
      - A daily maintenance window, C(HH:MM-HH:MM) in the managed host's local time or with
        a time zone (C(UTC), C(Z) or an offset such as C(+01:00)); it may cross midnight.
      - No device is taken up whose longest turn would end after the window closes. A turn
        is planned as its first version query unanswered, five minutes for the upload and
        the longest wait after it (22 min 42 s with the defaults), or as its
        I(device_timeout) when that is shorter. The devices left end C(not_started) with the
        reason C(maintenance window closed).
        Started outside the window, the task waits for it unless I(no_wait).
    type: str
  deadline:
    description: As I(window), with an end only, C(HH:MM) (its next coming) or
      C(YYYY-MM-DDTHH:MM), with an optional time zone.
    type: str
  no_wait:
    description: With I(window) or I(deadline), started outside the window, end at once with
      every device C(not_started) instead of waiting for it.
    type: bool
    default: false
  image_sha256:
    description: The image's published SHA-256 in hex; an image with another hash fails the
      task before any device is touched, in check mode too.
    type: str
  blksize:
    description: Ask devices for TFTP blocks of this many bytes (8 to 65464). Not used in
      check mode.
    type: int
  windowsize:
    description: Ask devices for TFTP windows of this many blocks (1 to 65535). Not used in
      check mode.
    type: int
  tsize:
    description: Tell devices the image's size (the TFTP C(tsize) option). Not used in check
      mode.
    type: bool
    default: false
  report:
    description:
      - Keep plinvar-cli's report of every device at this path on the managed host (JSON, or
        CSV for a name ending in C(.csv)); fetch it to the controller afterwards.
      - Not written in check mode.
    type: path
  retry_failed:
    description:
      - Upgrade only the devices of the list that did not succeed in this earlier report (on
        the managed host); the new report carries the others' entries over.
      - It may be the same path as I(report). A report that another run is still writing is
        refused. In check mode the plan covers the same devices.
    type: path
  no_history:
    description: Keep no record of this run in the managed host's history folder
      (C(~/.local/state/plinvar/runs)). Not used in check mode, which records nothing.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Runs C(plinvar-cli --dry-run), which reads every device's version and sends
      nothing to any device.
  diff_mode:
    support: full
    description: Shows each device's version before and after, C(old -> new); in check mode
      the version read and what would happen to it.
  platform:
    support: full
    platforms: posix
    description: Runs on the managed host, which must reach the devices.
notes:
  - The task fails when plinvar-cli's exit status is not 0; C(msg) names the devices that need
    attention with their reasons, or the device list's lines that gave no device.
seealso:
  - module: plinvar.fleet.inventory
'''

EXAMPLES = r'''
- name: Upgrade the rack, 16 at a time, devices on 2.4 left alone
  plinvar.fleet.upgrade:
    firmware: /srv/firmware/fw-2.4.bin
    image_sha256: "{{ fw_24_sha256 }}"
    devices: /etc/plinvar/rack2.dlst
    parallel: 16
    expect_version: "2.4"
    skip_current: true
    device_timeout: 15m
    report: /var/lib/plinvar/rack2.json

- name: Upgrade SNMPv3 devices, the credentials file written by AWX's credential type
  plinvar.fleet.upgrade:
    firmware: /srv/firmware/fw-2.4.bin
    devices: /etc/plinvar/core.dlst   # lines address:description:@ or @PROFILE
    credentials_file: "{{ plinvar_credentials_file }}"
    expect_version: "2.4"

- name: Upgrade two models, each with its own image; any other model is left alone
  plinvar.fleet.upgrade:
    images:
      .1.3.6.1.4.1.32473.2: /srv/firmware/fw-a-2.4.bin
      "*model B*": /srv/firmware/fw-b-7.1.bin
    devices: /etc/plinvar/rack2.dlst
    waves: 1,10%,100%
    window: 02:00-04:00
    report: /var/lib/plinvar/rack2.json

- name: Upgrade devices named in the inventory, credentials from a vault
  plinvar.fleet.upgrade:
    firmware: /srv/firmware/fw-2.4.bin
    device_list:
      - address: 192.0.2.10
        description: Front door switch
        community: "{{ vault_community }}"
        password: "{{ vault_upload_password }}"
    expect_version: "2.4"
    skip_current: true
'''

RETURN = r'''
msg:
  description:
    - On failure, why; the devices that need attention are named with their reasons, at most
      20 of them (C(devices) has every one), those of the wrong model and those not started
      are counted.
  returned: on failure
  type: str
  sample: "1 of 2 devices need attention: 192.0.2.11 (Back office): Device not response"
devices:
  description:
    - One entry per device of the list, in the list's order, those never taken up too
      (C(not_started)), read from the run's report. A retry's devices carried over from the
      earlier report are not among them.
    - In check mode C(outcome) is the plan, C(would_upgrade), C(current), C(unreachable),
      C(snmp_refused) (an SNMPv3 agent refused the credentials; C(reason) says which part) or
      C(local_error) (the managed host could not ask the device), and C(old) the version read.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The device's address.
      type: str
    description:
      description: The device's description.
      type: str
    old:
      description: The version before the upgrade; null when it could not be read.
      type: str
    new:
      description: The version after the upgrade; null when none was read.
      type: str
    outcome:
      description: The report's outcome code, such as C(upgraded), C(already_current),
        C(unchanged), C(not_verified), C(failed), C(not_started).
      type: str
    failure:
      description: Null, or a stable failure code such as C(no_reply), C(rejected),
        C(device_error), C(not_back), C(unexpected_version).
      type: str
    reason:
      description: The failure in words; empty when there is none.
      type: str
    image_taken:
      description: The device acknowledged the whole image, so it may run it now, whatever
        its outcome (not returned in check mode).
      type: bool
    wave:
      description: With I(waves), the wave the device was (or, in check mode, would be)
        taken up in, from 1.
      type: int
      returned: with I(waves)
    model:
      description: The model the device reported, its C(sysObjectID.0) and quoted
        C(sysDescr.0); null when it reported none.
      type: str
      returned: with I(models), I(images) or I(campaign_file)
    image:
      description: The file name of the image the device was given (or, in check mode,
        would be); null for a device of no image's model.
      type: str
      returned: with I(models), I(images) or I(campaign_file)
  sample:
    - address: 192.0.2.10
      description: Front door switch
      old: "2.3"
      new: "2.4"
      outcome: upgraded
      failure: null
      reason: ""
      image_taken: true
halted:
  description: Why the run took up no further device while the list had more (a wave below
    its threshold, the failure share, the maintenance window), or null. C(cause) is a stable
    code (C(wave_short), C(failure_share), C(window_closed)), C(reason) the words each
    device left C(not_started) is given, C(wave) the wave it concerns.
  returned: when plinvar-cli ran
  type: dict
  sample: {cause: wave_short, reason: "wave 2 fell short of its success threshold of 100%",
           wave: 2}
waves:
  description: With I(waves), each wave that ended, in order, with its C(devices), how many
    C(succeeded) and whether it C(met) its threshold.
  returned: when plinvar-cli ran
  type: list
  elements: dict
counts:
  description: Devices by outcome, from plinvar-cli's C(end) event (C(devices), C(upgraded),
    C(already_current), C(failed), C(wrong_model), ...; in check mode C(would_upgrade),
    C(current), C(unreachable), C(local_error), and C(wrong_model) with I(models),
    I(images) or I(campaign_file)).
  returned: when plinvar-cli ran
  type: dict
  sample: {devices: 2, upgraded: 1, already_current: 1, failed: 0, wrong_model: 0,
           not_started: 0}
skipped_lines:
  description: The device list's lines that gave no device (an address that is no IPv4
    address, a missing field, an address listed before); any of them fails the task, since
    a device the list meant to name may never have been touched. Never the line's text.
  returned: when plinvar-cli ran
  type: list
  elements: dict
  contains:
    line:
      description: The line's number, counted from 1.
      type: int
    reason:
      description: A stable code, such as C(address_number_too_large), C(too_few_colons),
        C(duplicate).
      type: str
    message:
      description: The reason in words.
      type: str
  sample:
    - {line: 4, reason: address_number_too_large,
       message: a number in the address is larger than 255}
exit_status:
  description: plinvar-cli's exit status.
  returned: when plinvar-cli ran
  type: int
stderr:
  description: What plinvar-cli said on standard error (the run's header line, warnings).
  returned: when plinvar-cli ran
  type: str
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.plinvar.fleet.plugins.module_utils.plinvar_cli import (
    DEVICE_ARGUMENT_SPEC, DEVICE_MUTUALLY_EXCLUSIVE, DEVICE_REQUIRED_ONE_OF, EXIT_OK, cli_path,
    counts_of, devices_argv, fail_unless_every_device_went, name_devices, report_devices,
    run_cli, skipped_lines_of, start_checks)

# Outcomes after which a device may run the new image: the task changed it.
CHANGED_OUTCOMES = ('upgraded', 'not_verified', 'interrupted_after_upload')
# Stages a device reaches only once it has acknowledged the whole image.
AFTER_UPLOAD_STAGES = ('restarting', 'waiting_for_response')
SUCCESS_OUTCOMES = ('upgraded', 'already_current')


def report_path(module):
    """Where plinvar-cli keeps this run's report: the task's, else one in the module's own
    temporary folder, so that every device of the list is known, those never taken up too."""
    if module.check_mode:
        return None
    return module.params['report'] or os.path.join(module.tmpdir, 'plinvar-report.json')


def images_problem(images):
    """Why images cannot go to plinvar-cli as --image MODEL=FILE, or None: the first '='
    ends the model there."""
    for model, path in (images or {}).items():
        if model == '' or '=' in model:
            return ('images: the model "%s" is empty or holds a "=", which --image cannot carry; '
                    'name it in a campaign_file' % model)
        if not path:
            return 'images: the model "%s" has no file' % model
    return None


def image_argv(module):
    """The image options: one image for every device (of the given models), one per model,
    or a campaign file."""
    p = module.params
    if p['campaign_file'] is not None:
        return ['--campaign', p['campaign_file']]
    if p['images']:
        argv = []
        for model, path in p['images'].items():
            argv += ['--image', '%s=%s' % (model, path)]
        return argv
    argv = ['--firmware', p['firmware']]
    for model in p['models'] or []:
        argv += ['--model', model]
    return argv


def build_argv(module, cli, devices, report=None):
    p = module.params
    argv = [cli, '--json'] + image_argv(module) + devices
    if module.check_mode:
        argv.insert(1, '--dry-run')
    if p['skip_current']:
        argv.append('--skip-current')
    if p['image_sha256'] is not None:
        argv += ['--image-sha256', p['image_sha256']]
    if p['retry_failed'] is not None:
        argv += ['--retry-failed', p['retry_failed']]
    for option, name in (('waves', '--waves'), ('wave_success', '--wave-success')):
        if p[option] is not None:
            argv += [name, p[option]]
    if module.check_mode:
        return argv
    if p['tsize']:
        argv.append('--tsize')
    if p['no_history']:
        argv.append('--no-history')
    for option, name in (('window', '--window'), ('deadline', '--deadline'),
                         ('max_failure_percent', '--max-failure-percent')):
        if p[option] is not None:
            argv += [name, str(p[option])]
    if p['no_wait']:
        argv.append('--no-wait')
    for option, name in (('device_timeout', '--device-timeout'),
                         ('max_failures', '--max-failures'),
                         ('blksize', '--blksize'),
                         ('windowsize', '--windowsize')):
        if p[option] is not None:
            argv += [name, str(p[option])]
    if report is not None:
        argv += ['--report', report]
    return argv


def with_model_and_image(entry, source):
    """The device's model and image where the event or report entry names them (a run
    with models); a report's empty field is none."""
    for field in ('model', 'image'):
        if field in source:
            entry[field] = source[field] or None


def took_whole_image(event):
    """Whether the event shows that its device acknowledged the whole image. The upload's
    100 % counts the last block sent, not acknowledged: the stage after the upload is what
    tells, and it follows the last acknowledgement at once."""
    return (event.get('event') in ('stage', 'waiting')
            and event.get('stage') in AFTER_UPLOAD_STAGES)


def devices_of_run(events):
    """One entry per device taken up, by row, from its events. A device that acknowledged
    its whole image is marked so whatever its outcome (an unexpected version, a time-out
    after the upload, a plinvar-cli killed before the device's done event)."""
    rows = {}
    for event in events:
        kind = event.get('event')
        if kind not in ('device', 'done', 'stage', 'waiting') or 'row' not in event:
            continue
        entry = rows.setdefault(event['row'], dict(
            address=event.get('address'), description=event.get('description', ''),
            old=None, new=None, outcome='in_progress', failure=None, reason='',
            image_taken=False))
        if took_whole_image(event):
            entry['image_taken'] = True
        if event.get('wave') is not None:
            entry['wave'] = event['wave']
        if kind == 'done':
            entry.update(description=event.get('description', entry['description']),
                         old=event.get('old'), new=event.get('new'),
                         outcome=event.get('outcome_code'), failure=event.get('failure'),
                         reason=event.get('reason') or '')
            with_model_and_image(entry, event)
    return [rows[row] for row in sorted(rows)]


def with_devices_not_taken(entries, report):
    """The run's entries in the report's order, with the report's devices that no event named
    (never taken up). A retry's entries carried over from the earlier report are left out."""
    if report is None:
        return entries
    by_address = dict((d['address'], d) for d in entries)
    ordered = []
    for row in report_devices(report):
        address = row.get('address')
        if row.get('carried_over'):
            continue
        if address in by_address:
            ordered.append(by_address.pop(address))
            continue
        ordered.append(dict(
            address=address, description=row.get('description') or '',
            old=row.get('old_version') or None, new=row.get('new_version') or None,
            outcome=row.get('outcome'), failure=row.get('failure') or None,
            reason=row.get('reason') or '', image_taken=False))
        if row.get('wave') is not None:
            ordered[-1]['wave'] = row['wave']
        with_model_and_image(ordered[-1], row)
    return ordered + [d for d in entries if d['address'] in by_address]


def version_diff(entries, check_mode, expect_version):
    """Each device's version before and after, one line each, for --diff."""
    def line(entry, version):
        name = entry['address']
        if entry.get('description'):
            name += ' (%s)' % entry['description']
        return '%s: %s\n' % (name, version if version is not None else 'unknown')

    before = ''.join(line(d, d['old']) for d in entries)
    if check_mode:
        after = ''.join(line(d, (expect_version or 'the new image') if d['outcome'] ==
                             'would_upgrade' else d['old']) for d in entries)
    else:
        after = ''.join(line(d, d['new'] if d['new'] is not None else (
            d['old'] if d['outcome'] in ('already_current', 'not_started') else None))
            for d in entries)
    return dict(before=before, after=after)


def devices_of_plan(events):
    entries = []
    for event in events:
        if event.get('event') != 'plan':
            continue
        entries.append(dict(
            address=event.get('address'), description=event.get('description', ''),
            old=event.get('version'), new=None, outcome=event.get('plan'), failure=None,
            reason=event.get('reason') or ''))
        if event.get('wave') is not None:
            entries[-1]['wave'] = event['wave']
        with_model_and_image(entries[-1], event)
    return entries


def main():
    module = AnsibleModule(
        argument_spec=dict(
            DEVICE_ARGUMENT_SPEC,
            firmware=dict(type='path'),
            models=dict(type='list', elements='str'),
            images=dict(type='dict'),
            campaign_file=dict(type='path'),
            skip_current=dict(type='bool', default=False),
            device_timeout=dict(type='str'),
            max_failures=dict(type='int'),
            max_failure_percent=dict(type='int'),
            waves=dict(type='str'),
            wave_success=dict(type='str'),
            window=dict(type='str'),
            deadline=dict(type='str'),
            no_wait=dict(type='bool', default=False),
            image_sha256=dict(type='str'),
            blksize=dict(type='int'),
            windowsize=dict(type='int'),
            tsize=dict(type='bool', default=False),
            retry_failed=dict(type='path'),
            no_history=dict(type='bool', default=False),
        ),
        mutually_exclusive=DEVICE_MUTUALLY_EXCLUSIVE + [
            ('firmware', 'images', 'campaign_file'), ('models', 'images', 'campaign_file')],
        required_one_of=DEVICE_REQUIRED_ONE_OF + [('firmware', 'images', 'campaign_file')],
        # A campaign file names each image's expected version.
        required_if=[('skip_current', True, ('expect_version', 'campaign_file'), True)],
        supports_check_mode=True,
    )
    start_checks(module)
    problem = images_problem(module.params['images'])
    if problem:
        module.fail_json(msg=problem)

    devices, stdin_text = devices_argv(module)
    report = report_path(module)
    argv = build_argv(module, cli_path(module), devices, report)
    rc, events, err = run_cli(module, argv, stdin_text)
    counts = counts_of(events)
    result = dict(changed=False, exit_status=rc, stderr=err, counts=counts,
                  skipped_lines=skipped_lines_of(events))

    if module.check_mode:
        entries = devices_of_plan(events)
        result['changed'] = any(d['outcome'] == 'would_upgrade' for d in entries)
        attention = [d for d in entries if d['outcome'] not in ('would_upgrade', 'current')]
    else:
        entries = with_devices_not_taken(devices_of_run(events), report)
        result['changed'] = any(d['image_taken'] or d['outcome'] in CHANGED_OUTCOMES
                                for d in entries)
        # Devices never taken up are counted in msg, not named one by one.
        attention = [d for d in entries
                     if d['outcome'] not in SUCCESS_OUTCOMES + ('not_started',)]
    result['devices'] = entries
    if module._diff:
        result['diff'] = version_diff(entries, module.check_mode,
                                      module.params['expect_version'])
    halt = next((dict(cause=e.get('cause'), reason=e.get('reason'), wave=e.get('wave'))
                 for e in events if e.get('event') == 'halted'), None)
    result['halted'] = halt
    result['waves'] = [dict(wave=e.get('wave'), devices=e.get('devices'),
                            succeeded=e.get('succeeded'), met=e.get('met'))
                       for e in events if e.get('event') == 'wave']

    fail_unless_every_device_went(module, rc, counts, err, result)
    if rc != EXIT_OK:
        parts = []
        if attention:
            wrong_model = counts.get('wrong_model') or 0
            parts.append('%d of %d devices need attention%s: %s' % (
                len(attention), counts.get('devices', 0),
                ' (%d of the wrong model, never sent an image)' % wrong_model
                if wrong_model else '', name_devices(attention)))
        if counts.get('not_started'):
            parts.append('%d %s not started' % (
                counts['not_started'], 'device' if counts['not_started'] == 1 else 'devices'))
        if halt:
            parts.append('stopped taking up devices: %s' % halt['reason'])
        if not parts:
            parts.append('plinvar-cli ended with exit status %d: %s' % (rc, err.strip()))
        msg = '; '.join(parts)
        module.fail_json(msg=msg, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
