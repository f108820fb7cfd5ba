// The shape of a catalog of the help centre's and the tours' texts.
export type DemoOption = { label: string; result: string };
export type DemoField = { label: string; options: DemoOption[] };

export type Chapter = {
  id: string;
  title: string;
  summary: string;
  // Where in the client the topic lives.
  where: string;
  steps: string[];
  tips: string[];
  demo: { fields: DemoField[] };
};

export type Track = { title: string; chapters: Chapter[] };

export type StepText = { title: string; body: string };

export type CatalogTexts = {
  help: string;
  intro: string;
  search: string;
  finish: string;
  close: string;
  steps: string;
  tips: string;
  empty: string;
  error: string;
  loading: string;
  continue: string;
  step: string;
  details: string;
  interact: string;
  target_missing: string;
  retry: string;
  workspace: string;
  demo_short: string;
  sandbox_notice: string;
  previous_step: string;
  skip: string;
  skipped: string;
  completed: string;
  skip_short: string;
};

export type TourCatalog = {
  ui: CatalogTexts;
  tracks: Record<string, Track>;
  // Step texts by the key a tour step names.
  tour: Record<string, StepText>;
};
