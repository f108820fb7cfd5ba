// Where each chapter of the client's tutorial runs and the steps of its tour,
// in the order chapters are offered.
export type TourEvent = 'click' | 'change' | 'pointerup';
export type TourStep = { target: string; text: string; event?: TourEvent };
export type TourRoute = { page: string; tab?: string; steps: TourStep[] };

const nav = (page: string) => `[data-tour="nav-${page}"]`;
const tab = (id: string) => `[data-tour="tab-${id}"]`;
const tour = (value: string) => `[data-tour="${value}"]`;
const range = (container: string) => `${container} input[type="range"]`;

export const TOUR_ROUTES: Readonly<Record<string, TourRoute>> = {
  welcome: {
    page: 'communications',
    steps: [
      { target: '.sidebar nav', text: 'clientNavigation' },
      { target: '.sidebar-organization', text: 'organization' },
      { target: '.transmission-bar', text: 'transmission' },
    ],
  },
  audio: {
    page: 'settings',
    tab: 'audio',
    steps: [
      { target: nav('settings'), text: 'clientNavigation', event: 'click' },
      { target: tab('audio'), text: 'audio', event: 'click' },
      { target: tour('input'), text: 'microphone', event: 'change' },
      { target: tour('output'), text: 'headphones', event: 'change' },
    ],
  },
  networks: {
    page: 'communications',
    steps: [
      { target: nav('communications'), text: 'clientNavigation', event: 'click' },
      { target: '.network-name-button', text: 'selectNetwork', event: 'click' },
      { target: '.network-table', text: 'networks' },
    ],
  },
  ptt: {
    page: 'communications',
    steps: [
      { target: '.network-name-button', text: 'selectNetwork', event: 'click' },
      { target: '.transmission-network', text: 'transmission' },
      { target: tour('ptt'), text: 'ptt', event: 'pointerup' },
    ],
  },
  events: {
    page: 'operation',
    steps: [
      { target: nav('operation'), text: 'clientNavigation', event: 'click' },
      { target: '.operation-card-select', text: 'eventCard', event: 'click' },
      { target: '.network-table', text: 'eventNetworks' },
    ],
  },
  mix: {
    page: 'communications',
    steps: [
      { target: '.network-table .icon-button:not(.danger)', text: 'mixOpen', event: 'click' },
      { target: range('.modal'), text: 'mix', event: 'change' },
    ],
  },
  overlay: {
    page: 'settings',
    tab: 'overlay',
    steps: [
      { target: nav('settings'), text: 'clientNavigation', event: 'click' },
      { target: tab('overlay'), text: 'overlay', event: 'click' },
      { target: '.settings-content', text: 'overlaySettings' },
    ],
  },
  radio: {
    page: 'radio',
    steps: [
      { target: nav('radio'), text: 'clientNavigation', event: 'click' },
      { target: '.radio-console', text: 'radio' },
      { target: range('.radio-output-controls'), text: 'volume', event: 'change' },
    ],
  },
  diagnostics: {
    page: 'diagnostics',
    steps: [
      { target: nav('diagnostics'), text: 'clientNavigation', event: 'click' },
      { target: '.diagnostic-summary', text: 'diagnostics' },
      { target: '.diagnostic-statistics-option', text: 'statistics' },
    ],
  },
  bindings: {
    page: 'settings',
    tab: 'controls',
    steps: [
      { target: tab('controls'), text: 'bindings' },
      { target: '.settings-content', text: 'bindingSettings' },
    ],
  },
};
