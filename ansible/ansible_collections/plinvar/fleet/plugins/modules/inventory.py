#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: inventory
short_description: Read the firmware version of every device with plinvar-cli
description:
  - Runs C(plinvar-cli --check --json) on the managed host and returns every device's
    firmware version, and with I(expect_version) whether it is current, as facts.
  - Writes nothing to any device and never reports a change.
  - Devices that do not answer or report another version are facts, not errors; the task
    fails only when plinvar-cli refuses its input or is interrupted. Use C(failed_when) on
    C(counts) to stop a play on them.
version_added: 1.0.4
author: Plinvar developers
extends_documentation_fragment:
  - plinvar.fleet.devices
requirements:
  - plinvar-cli on the managed host
options:
  expect_version:
    description:
      - The version every device should report; each device's C(state) is then C(current) or
        C(other_version).
      - A version with a line feed or another control character, or with nothing but spaces,
        is refused; no device's answer could match it.
    type: str
  parallel:
    description: Read this many devices at once (1 to 256).
    type: int
    default: 1
  report:
    description: Keep the inventory as a report at this path on the managed host (JSON, or CSV
      for a name ending in C(.csv); outcome codes C(current), C(other_version),
      C(unreachable), C(local_error)). Not written in check mode.
    type: path
attributes:
  check_mode:
    support: full
    description: Reads the same versions; only the report is not written.
  diff_mode:
    support: none
  platform:
    support: full
    platforms: posix
    description: Runs on the managed host, which must reach the devices.
notes:
  - The task fails when a line of the device list gave no device; C(msg) names each by number
    and reason.
seealso:
  - module: plinvar.fleet.upgrade
'''

EXAMPLES = r'''
- name: Which devices still need 2.4?
  plinvar.fleet.inventory:
    devices: /etc/plinvar/rack2.dlst
    expect_version: "2.4"
    parallel: 32
  register: rack2

- name: Show them
  ansible.builtin.debug:
    msg: "{{ rack2.devices | rejectattr('state', 'equalto', 'current')
             | map(attribute='address') | list }}"
'''

RETURN = r'''
msg:
  description: On failure, why (the list's lines that gave no device, by number and reason,
    or plinvar-cli's refusal).
  returned: on failure
  type: str
devices:
  description: One entry per device, in the list's order.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The device's address.
      type: str
    version:
      description: The firmware version it reports; null when it did not answer.
      type: str
    state:
      description: C(current) or C(other_version) with I(expect_version), C(answered) without
        it, C(unreachable), C(snmp_refused) when an SNMPv3 agent refused the credentials, or
        C(local_error) when the managed host could not ask the device.
      type: str
    reason:
      description: Which part of the credentials the device refused (unknown user, wrong
        authentication or privacy); empty otherwise.
      type: str
  sample:
    - {address: 192.0.2.10, version: "2.4", state: current}
    - {address: 192.0.2.11, version: null, state: unreachable}
counts:
  description: plinvar-cli's counts from its C(end) event.
  returned: when plinvar-cli ran
  type: dict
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
  description: plinvar-cli's exit status (0 only when every device answered, and reported
    I(expect_version) when given, and every line of the list gave a device).
  returned: when plinvar-cli ran
  type: int
ansible_facts:
  description: The same as facts.
  returned: when plinvar-cli ran
  type: dict
  contains:
    plinvar_inventory:
      description: C(devices) and C(counts) as above.
      type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.plinvar.fleet.plugins.module_utils.plinvar_cli import (
    DEVICE_ARGUMENT_SPEC, DEVICE_MUTUALLY_EXCLUSIVE, DEVICE_REQUIRED_ONE_OF, cli_path,
    counts_of, devices_argv, fail_unless_every_device_went, run_cli, skipped_lines_of,
    start_checks)


def devices_of_check(events):
    rows = {}
    for event in events:
        if event.get('event') == 'version' and 'row' in event:
            rows[event['row']] = dict(address=event.get('address'),
                                      version=event.get('version'), state=event.get('state'),
                                      reason=event.get('reason') or '')
    return [rows[row] for row in sorted(rows)]


def main():
    module = AnsibleModule(
        argument_spec=DEVICE_ARGUMENT_SPEC,
        mutually_exclusive=DEVICE_MUTUALLY_EXCLUSIVE,
        required_one_of=DEVICE_REQUIRED_ONE_OF,
        supports_check_mode=True,
    )
    start_checks(module)

    devices, stdin_text = devices_argv(module)
    argv = [cli_path(module), '--check', '--json'] + devices
    if module.params['report'] is not None and not module.check_mode:
        argv += ['--report', module.params['report']]
    rc, events, err = run_cli(module, argv, stdin_text)

    entries = devices_of_check(events)
    counts = counts_of(events)
    result = dict(changed=False, exit_status=rc, stderr=err, devices=entries, counts=counts,
                  skipped_lines=skipped_lines_of(events),
                  ansible_facts=dict(plinvar_inventory=dict(devices=entries, counts=counts)))
    fail_unless_every_device_went(module, rc, counts, err, result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
