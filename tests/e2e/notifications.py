#!/usr/bin/python3
"""Reads and drives the recording notification service (python3-dbusmock's
notification_daemon template) on the session bus of DBUS_SESSION_BUS_ADDRESS.

  notifications.py calls        every Notify call as JSON lines, with the id it was given
  notifications.py act ID KEY   the person chose action KEY on notification ID
"""
import json
import sys

import dbus

BUS_NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'


def mock():
    return dbus.Interface(dbus.SessionBus().get_object(BUS_NAME, PATH), 'org.freedesktop.DBus.Mock')


def calls():
    # The template hands out ids 1, 2, ... to new notifications and keeps a replaced one's id.
    next_id = 1
    for _stamp, args in mock().GetMethodCalls('Notify'):
        replaces = int(args[1])
        if replaces:
            given = replaces
        else:
            given = next_id
            next_id += 1
        print(json.dumps({
            'id': given,
            'app_name': str(args[0]),
            'replaces_id': replaces,
            'summary': str(args[3]),
            'body': str(args[4]),
            'actions': [str(a) for a in args[5]],
        }))


def act(notification_id, key):
    mock().EmitSignal(BUS_NAME, 'ActionInvoked', 'us',
                      [dbus.UInt32(int(notification_id)), dbus.String(key)])


if __name__ == '__main__':
    if sys.argv[1] == 'calls':
        calls()
    elif sys.argv[1] == 'act':
        act(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f'unknown command {sys.argv[1]}')
