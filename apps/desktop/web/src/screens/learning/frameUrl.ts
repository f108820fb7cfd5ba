// The address the tour's frame loads: this page in tutorial mode on the
// chapter's page, with the panel's language and a tutorial organisation.
export type FrameAddress = {
  page: string;
  tab?: string;
  language: string;
  // 100 to 999, drawn once per showing of the panel.
  organizationNumber: number;
  radio: boolean;
  // The signed-in user's name, so that the sandbox calls the user by it.
  userName?: string;
};

export function tutorialFrameUrl(location: string, address: FrameAddress): string {
  const url = new URL(location);
  const query = new URLSearchParams([
    ['tutorial', '1'],
    ['page', address.page],
    ['tab', address.tab ?? 'audio'],
    ['lang', address.language],
    ['organization', `Tutorial_Org-${address.organizationNumber}`],
    ['radio', address.radio ? '1' : '0'],
  ]);
  if (address.userName) query.set('user', address.userName);
  url.search = query.toString();
  return url.toString();
}

export function drawOrganizationNumber(): number {
  return 100 + (crypto.getRandomValues(new Uint32Array(1))[0]! % 900);
}
