// The help centre's and the tours' texts in English. The chapters, steps, tips
// and options match the other language's catalog one for one.
import type { TourCatalog } from './types';

export const enCatalog: TourCatalog = {
  ui: {
    help: 'Help & tutorials',
    intro: 'Page tutorials appear when you visit each page. You can skip them or reopen an individual topic here.',
    search: 'Search the documentation',
    finish: 'Finish this tutorial',
    close: 'Return to Zorvel',
    steps: 'How it works',
    tips: 'Things to remember',
    empty: 'No matching article. Try another word.',
    error: 'Progress could not be saved. Check your connection and try again.',
    loading: 'Saving…',
    continue: 'Continue',
    step: 'Step',
    details: 'Chapter details and examples',
    interact: 'Try the highlighted control to continue.',
    target_missing: 'The highlighted control could not be loaded. Reload this chapter to try again.',
    retry: 'Reload chapter',
    workspace: 'Tutorial workspace',
    demo_short: 'Fictional tutorial data',
    sandbox_notice:
      'Guided tour · everything below is a fictional demonstration, not your organisation, your team or your devices. Skip returns to your own page.',
    previous_step: 'Previous',
    skip: 'Skip this page tutorial',
    skipped: 'Skipped · replay available',
    completed: 'Completed · replay available',
    skip_short: 'Skip',
  },
  tracks: {
    client: {
      title: 'Discover the client',
      chapters: [
        {
          id: 'welcome',
          title: 'Find your way around the client',
          summary: 'The client connects you to the voice networks you are allowed to use.',
          where: 'Communications · Joined networks · Events',
          steps: [
            'Sign in with Discord, then choose an organization you have access to.',
            'Communications lists available networks. Joined networks brings together your active listening memberships.',
            'This tutorial uses simulated controls. After it, configure your real audio devices before joining a conversation.',
          ],
          tips: [
            'Your client tutorial progress is independent of the Dashboard tutorial.',
          ],
          demo: {
            fields: [
              {
                label: 'Entry route',
                options: [
                  {
                    label: 'Organization',
                    result: 'The client displays organizations for which you have active service and client access.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'audio',
          title: 'Microphone and headphones',
          summary: 'Choose the devices that capture your voice and play incoming audio.',
          where: 'First audio setup · Settings → Audio',
          steps: [
            'Select your microphone and output device. System default follows your operating system’s selected devices.',
            'Watch the input meter while speaking and adjust capture level and voice threshold for your environment.',
            'Save your real settings in Audio. The input meter in this guide is illustrative and does not record your microphone.',
          ],
          tips: [
            'A moving input meter proves capture activity, not that another participant has received your voice.',
          ],
          demo: {
            fields: [
              {
                label: 'Microphone',
                options: [
                  {
                    label: 'Headset microphone',
                    result: 'The example captures the headset microphone. Check that this matches the device you intend to use.',
                  },
                  {
                    label: 'Unavailable device',
                    result: 'Select an available input device and check operating-system microphone permissions.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'networks',
          title: 'Join and listen to a network',
          summary: 'Joining a network and selecting it for transmission are separate actions.',
          where: 'Communications → Network list',
          steps: [
            'Choose General or Collaborative networks, then join an available network when self-joining is permitted.',
            'RX indicates listening permission; TX indicates permission to transmit. A locked assignment can limit joining or leaving controls.',
            'Inspect joined networks and participants to understand where you are listening.',
          ],
          tips: [
            'If a network is missing, check the organization, event context and organizer-assigned access.',
          ],
          demo: {
            fields: [
              {
                label: 'Assignment',
                options: [
                  {
                    label: 'RX only',
                    result: 'You can listen after admission. The transmission control remains unavailable.',
                  },
                  {
                    label: 'RX + TX',
                    result: 'After joining, you can select this network as your transmission target.',
                  },
                  {
                    label: 'Locked',
                    result: 'The organizer manages this assignment; request changes from them when a control is unavailable.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'ptt',
          title: 'Choose where to speak',
          summary: 'Your active transmission network is the destination of your microphone.',
          where: 'Transmission bar · Settings → Shortcuts',
          steps: [
            'Select a joined network with TX permission and verify its name in the transmission bar.',
            'Configure a PTT shortcut. Hold mode transmits while pressed; toggle mode changes state on each press where the network permits it.',
            'Try the demonstration button below. It changes only the illustrated state and never activates your microphone.',
          ],
          tips: [
            'A network requiring PTT keeps its transmission requirements. Microphone mute prevents speaking.',
          ],
          demo: {
            fields: [
              {
                label: 'PTT mode',
                options: [
                  {
                    label: 'Hold',
                    result: 'Keep the shortcut pressed to speak and release it to stop transmitting.',
                  },
                  {
                    label: 'Toggle',
                    result: 'Press once to start and again to stop, when permitted by the network.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'events',
          title: 'Participate in an event',
          summary: 'An event brings together its admission status and dedicated voice networks.',
          where: 'Events → Select an event',
          steps: [
            'Select the event to inspect your participation and its networks.',
            'Follow the enrollment or request flow shown. A managed event can require organizer approval.',
            'Once admitted, join an assigned network and select a TX-capable network to speak.',
          ],
          tips: [
            'An event may be visible before you are approved or before its networks can be used.',
          ],
          demo: {
            fields: [
              {
                label: 'Participation',
                options: [
                  {
                    label: 'Pending',
                    result: 'Wait for organizer approval in a managed event.',
                  },
                  {
                    label: 'Approved',
                    result: 'Check event availability and your network assignments, then join the permitted networks.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'mix',
          title: 'Listening mix and mute',
          summary: 'Adjust your listening experience without changing other people’s permissions.',
          where: 'Network settings · Audio controls',
          steps: [
            'Open a network’s settings to adjust its listening mix and available participant levels.',
            'Microphone mute prevents your voice from being sent. Deafen controls incoming listening.',
            'Balance simultaneous networks and review priority behaviour when a communication becomes hard to hear.',
          ],
          tips: [
            'A local volume adjustment does not grant TX, remove someone from the network or change their account.',
          ],
          demo: {
            fields: [
              {
                label: 'Local control',
                options: [
                  {
                    label: 'Microphone muted',
                    result: 'You stop sending your voice. Check mute before diagnosing a transmission failure.',
                  },
                  {
                    label: 'Network volume reduced',
                    result: 'This network becomes quieter for you; other participants keep their own mix.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'overlay',
          title: 'Keep communications visible',
          summary: 'The overlay shows useful voice information while another application is in front.',
          where: 'Settings → Overlay',
          steps: [
            'Enable the overlay, then choose its appearance and displayed information.',
            'Unlock customization to position and resize it. Lock it when the layout is ready.',
            'Use speaker and transmission indicators to understand current activity.',
          ],
          tips: [
            'The overlay reflects communication state. It does not grant network access or replace your PTT settings.',
          ],
          demo: {
            fields: [
              {
                label: 'Overlay state',
                options: [
                  {
                    label: 'Unlocked',
                    result: 'Position and resize the overlay in customization mode.',
                  },
                  {
                    label: 'Locked',
                    result: 'The layout is fixed for ordinary use.',
                  },
                  {
                    label: 'Hidden',
                    result: 'The overlay is hidden; this choice does not itself leave your voice networks.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'radio',
          title: 'Listen to and operate the radio',
          summary: 'The radio console controls the station when you have the required permission.',
          where: 'Radio · Communications → Station network',
          steps: [
            'Listeners join the configured station network and adjust its listening level.',
            'Authorized operators choose the source, control playback and prepare the autoplay library.',
            'Check the station’s destination and playback state before investigating source problems.',
          ],
          tips: [
            'The console is permission-dependent. Listening to a station does not authorize changing its source.',
          ],
          demo: {
            fields: [
              {
                label: 'Role',
                options: [
                  {
                    label: 'Listener',
                    result: 'Listen through the assigned network and adjust your own mix.',
                  },
                  {
                    label: 'Authorized operator',
                    result: 'Use the radio console to manage the configured source and playback.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'diagnostics',
          title: 'Settings and troubleshooting',
          summary: 'Use client settings and diagnostics to narrow down an audio or connection problem.',
          where: 'Settings · Diagnostics',
          steps: [
            'Settings includes audio, shortcuts, overlay, accessibility, language and updates. Save settings after a change.',
            'Check the selected organization, event, joined network, RX/TX rights, microphone and mute state in that order.',
            'Diagnostics distinguishes capture activity, connection state and available network statistics. Detailed statistics are an explicit diagnostic option.',
          ],
          tips: [
            'Share the exact symptom and relevant diagnostics with the organizer. An input meter alone does not prove end-to-end audio delivery.',
          ],
          demo: {
            fields: [
              {
                label: 'Symptom',
                options: [
                  {
                    label: 'I hear nothing',
                    result: 'Check RX, joined status, deafen, the network mix and the output device.',
                  },
                  {
                    label: 'Nobody hears me',
                    result: 'Check TX, the transmission target, PTT, microphone mute and capture device.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'bindings',
          title: 'Keyboard and controller shortcuts',
          summary: 'Find PTT and other shortcuts on the Controls tab.',
          where: 'Settings → Controls',
          steps: [
            'Choose the action to configure, then use its capture button and press the key or controller button.',
          ],
          tips: [
            'Shortcut capture remains simulated in this guide.',
          ],
          demo: {
            fields: [
              {
                label: 'Action',
                options: [
                  {
                    label: 'PTT',
                    result: 'The PTT shortcut transmits to the selected network when you have TX permission.',
                  },
                ],
              },
            ],
          },
        },
      ],
    },
  },
  tour: {
    clientNavigation: {
      title: 'Client navigation',
      body: 'Use the sidebar to switch between communications, joined networks, events, radio, settings and diagnostics.',
    },
    organization: {
      title: 'Your organization',
      body: 'This selector identifies the organization you are configuring. Here it contains fictional tutorial data.',
    },
    transmission: {
      title: 'Your transmission destination',
      body: 'This bar always shows the active transmission network. Check it before speaking.',
    },
    audio: {
      title: 'Audio settings',
      body: 'Click this tab to find the microphone, headphones and voice-processing settings.',
    },
    microphone: {
      title: 'Choose a microphone',
      body: 'Try another input device in the actual selector. The tutorial uses fictional devices.',
    },
    headphones: {
      title: 'Choose the output',
      body: 'Try another output device. Your real audio preferences remain outside this demonstration.',
    },
    selectNetwork: {
      title: 'Select a network',
      body: 'Click the network name to choose your transmission destination. Selecting it is separate from joining or having TX permission.',
    },
    networks: {
      title: 'Network access',
      body: 'The actual network table shows admission, RX/TX rights and connected participants. Use its controls to explore.',
    },
    ptt: {
      title: 'Try push-to-talk',
      body: 'Hold the real microphone button, then release it. Only the fictional transmission indicator changes.',
    },
    eventCard: {
      title: 'Choose an event',
      body: 'Click this event card. Its associated networks appear underneath.',
    },
    eventNetworks: {
      title: 'Event networks',
      body: 'The networks associated with the chosen event appear here, with the same controls as general communications.',
    },
    mixOpen: {
      title: 'Open the listening mix',
      body: 'Click this settings button on a network row to open the actual listening controls.',
    },
    mix: {
      title: 'Adjust listening',
      body: 'Move the volume slider and listen to the explanation in the chapter details. In this guide the mix remains simulated.',
    },
    overlay: {
      title: 'Find the overlay',
      body: 'Click this tab to locate overlay appearance and display controls.',
    },
    overlaySettings: {
      title: 'Overlay controls',
      body: 'Explore these actual controls for size, opacity, colors and positioning. The guide does not open an operating-system window.',
    },
    radio: {
      title: 'The radio controls',
      body: 'These are the real radio controls. Explore their location; playback and broadcasts stay simulated in this guide.',
    },
    volume: {
      title: 'Broadcast volume',
      body: 'Move this real slider to locate the radio volume adjustment. No sound is played in the guide.',
    },
    diagnostics: {
      title: 'Read the diagnostic status',
      body: 'Find microphone, output and connection quality in this actual diagnostic summary.',
    },
    statistics: {
      title: 'Detailed statistics',
      body: 'This option controls the collection of additional network statistics. Keep it for targeted troubleshooting.',
    },
    bindings: {
      title: 'Keyboard shortcuts',
      body: 'Click this tab to locate the common PTT binding, network shortcuts and press/hold behavior.',
    },
    bindingSettings: {
      title: 'Keyboard and controller shortcuts',
      body: 'Choose the action to configure, then use its capture button and press the key or controller button. Shortcut capture remains simulated in this guide.',
    },
  },
};
