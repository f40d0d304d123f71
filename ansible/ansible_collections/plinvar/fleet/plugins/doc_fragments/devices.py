# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options both modules take to name the devices, their credentials and plinvar-cli
    # (module_utils/plinvar_cli.py, DEVICE_ARGUMENT_SPEC); each module documents the rest.
    DOCUMENTATION = r'''
options:
  devices:
    description:
      - A device list file on the managed host, one C(address:description:community:password)
        a line.
      - Keep it readable by its owner only (mode 0600); plinvar-cli warns otherwise.
      - Exactly one of I(devices) and I(device_list) is required.
    type: path
  device_list:
    description:
      - The devices as a list, for example from an inventory or a vault; reaches plinvar-cli
        on its standard input and is never written to a file.
      - A field may not hold a C(:) or a control character, and the community and password no
        white space; such an entry fails the task before any device is touched.
      - Exactly one of I(devices) and I(device_list) is required.
    type: list
    elements: dict
    suboptions:
      address:
        description: The device's IPv4 address, such as C(192.0.2.10).
        type: str
        required: true
      description:
        description: Words that name the device in the results.
        type: str
        default: ''
      community:
        description: The SNMPv2c community that reads the firmware version (with
          I(password), unless I(profile) is given).
        type: str
      password:
        description: The upload password (the device takes the file C(admin_<password>)).
          M(plinvar.fleet.inventory) reads no version with it but takes it, so that the same
          list serves both modules.
        type: str
      profile:
        description: A profile of the credentials (I(credentials_file) or I(snmpv3)) instead
          of I(community) and I(password); C('') names the default profile.
        type: str
  credentials_file:
    description:
      - A credentials file on the managed host (passed as C(--credentials)), of named profiles
        of a community or an SNMPv3 user with the upload password, mode 0600 or stricter and
        owned by the user plinvar-cli runs as. Lines of the list (or I(device_list) entries
        with I(profile)) name its profiles; see C(man plinvar-cli), CREDENTIALS FILE.
      - The AWX credential type of this collection writes such a file and sets this option.
      - Mutually exclusive with I(snmpv3).
    type: path
  snmpv3:
    description:
      - One SNMPv3 user for every device that names no other profile (C(@) in a list line,
        or I(profile) C('') in I(device_list)). The module writes it to a private temporary
        credentials file (mode 0600) for this one run and removes it again; the passphrases
        never reach a command line or the task's output.
      - Mutually exclusive with I(credentials_file).
    type: dict
    suboptions:
      user:
        description: The user name.
        type: str
        required: true
      auth:
        description: C(SHA-256) (RFC 7860's mandatory HMAC-192-SHA-256), C(SHA-1),
          C(SHA-224), C(SHA-384), C(SHA-512), or C(MD5) (with a warning).
        type: str
        default: SHA-256
      auth_passphrase:
        description: At least 8 characters.
        type: str
        required: true
      privacy:
        description: C(AES-128), C(AES-192-Blumenthal), C(AES-256-Blumenthal) (what
          Net-SNMP calls AES192 and AES256), or C(none) for authNoPriv.
        type: str
        default: AES-128
      privacy_passphrase:
        description: At least 8 characters; required unless I(privacy) is C(none).
        type: str
      upload_password:
        description: The upload password of the devices that take this user.
        type: str
  cli:
    description: The plinvar-cli program; by default the one found in C(PATH).
    type: path
'''
