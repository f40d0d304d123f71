# -*- coding: utf-8 -*-
# The images a campaign file names beside itself, so that the campaign role can copy them to
# the host with the file.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: campaign_image_files
short_description: The image files a plinvar-cli campaign file names beside itself
description:
  - Reads a campaign file's text (TOML, C([[image]]) tables with a C(file) each) and returns
    the C(file) names that are relative, in the file's order; plinvar-cli looks for them
    beside the campaign file. Absolute names are left out, as those images are expected on
    the managed host already.
  - A name with a C(..) part is refused, so that copying the images never writes outside the
    campaign file's folder.
  - Needs Python 3.11 (C(tomllib)) or the C(tomli) module on the controller.
positional: _input
options:
  _input:
    description: The campaign file's text, such as C(lookup('file', path)).
    type: str
    required: true
'''

EXAMPLES = r'''
images: "{{ lookup('file', 'tonight.toml') | plinvar.fleet.campaign_image_files }}"
'''

RETURN = r'''
_value:
  description: The relative image names.
  type: list
  elements: str
'''

import posixpath

from ansible.errors import AnsibleFilterError


def _toml():
    try:
        import tomllib
        return tomllib
    except ImportError:
        try:
            import tomli
            return tomli
        except ImportError:
            raise AnsibleFilterError('reading a campaign file needs Python 3.11 or the tomli '
                                     'module on the controller')


def campaign_image_files(text):
    try:
        campaign = _toml().loads(text)
    except ValueError as error:
        raise AnsibleFilterError('the campaign file is no TOML: %s' % error)
    files = []
    for image in campaign.get('image', []):
        name = image.get('file') if isinstance(image, dict) else None
        if not isinstance(name, str) or name == '' or posixpath.isabs(name):
            continue  # plinvar-cli says what is wrong with such an entry
        if '..' in name.split('/'):
            raise AnsibleFilterError('the campaign file names the image "%s", outside its folder'
                                     % name)
        files.append(name)
    return files


class FilterModule(object):
    def filters(self):
        return dict(campaign_image_files=campaign_image_files)
