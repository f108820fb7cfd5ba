// Every text the page shows, by key, in French and English. Texts are
// inserted as plain text, never as markup.
export type TranslationTable = Readonly<Record<string, string>>;

const en: TranslationTable = {
  voice_only: 'Voice communications platform',
  native_connecting: 'Connecting to the native core…',
  native_ready: 'Native core ready',
  native_required: 'Open the ZORVEL desktop app to connect Discord and your devices.',
  help_tutorials: 'Help & tutorials',
  help_coming_soon: 'Guides and tours will appear here.',
  close: 'Close',
  window_minimize: 'Minimize',
  window_maximize: 'Maximize',
  window_restore: 'Restore',
  error_api_unavailable: 'The service is unavailable. Reconnection will be attempted automatically.',
  error_session_required: 'Sign in with Discord.',
  error_session_expired: 'Your session expired. Sign in with Discord again.',
  error_auth_timeout: 'Sign in timed out. Start Discord sign in again.',
  error_auth_failed: 'Discord sign in failed. Try again.',
  error_secure_storage_unavailable: 'System secure storage is unavailable. Unlock your keyring.',
  error_native_startup_timeout: 'Zorvel did not finish starting. Restart the application.',
  error_request_failed: 'The request failed. Retry or contact a manager.',
  error_request_timed_out: 'The request timed out. Please try again.',
  error_server_busy: 'The service is busy. Try again shortly.',
  error_maintenance_in_progress: 'Maintenance is in progress. Try again shortly.',
  error_tutorial_unavailable: 'This action is not available in the tutorial yet.',
  error_tx_denied: 'You cannot transmit on this network. Check your microphone and TX permission.',
  error_audio_device_unavailable:
    'Audio device unavailable. Check that it is available and disable exclusive mode if necessary.',
};

const fr: TranslationTable = {
  voice_only: 'Plateforme de communication vocale',
  native_connecting: 'Connexion au cœur natif…',
  native_ready: 'Cœur natif prêt',
  native_required: 'Ouvrez le client natif ZORVEL pour connecter Discord et vos périphériques.',
  help_tutorials: 'Aide & tutoriels',
  help_coming_soon: 'Les guides et les visites apparaîtront ici.',
  close: 'Fermer',
  window_minimize: 'Réduire',
  window_maximize: 'Agrandir',
  window_restore: 'Restaurer',
  error_api_unavailable: 'Le service est injoignable. Une reconnexion sera tentée automatiquement.',
  error_session_required: 'Connectez-vous avec Discord.',
  error_session_expired: 'Votre session a expiré. Reconnectez-vous avec Discord.',
  error_auth_timeout: 'La connexion a expiré. Relancez la connexion Discord.',
  error_auth_failed: 'La connexion Discord a échoué. Réessayez.',
  error_secure_storage_unavailable:
    'Le coffre-fort du système est indisponible. Déverrouillez votre trousseau de clés.',
  error_native_startup_timeout: 'Zorvel n’a pas terminé son démarrage. Redémarrez l’application.',
  error_request_failed: 'La demande a échoué. Réessayez ou contactez un responsable.',
  error_request_timed_out: 'La requête a pris trop de temps. Réessayez.',
  error_server_busy: 'Le service est occupé. Réessayez dans quelques instants.',
  error_maintenance_in_progress: 'Une maintenance est en cours. Réessayez dans quelques instants.',
  error_tutorial_unavailable: 'Cette action n’est pas encore disponible dans le tutoriel.',
  error_tx_denied: 'Vous ne pouvez pas émettre sur ce réseau. Vérifiez votre micro et votre autorisation TX.',
  error_audio_device_unavailable:
    'Périphérique audio indisponible. Vérifiez sa disponibilité et désactivez son mode exclusif si nécessaire.',
};

export const TRANSLATIONS: Readonly<{ en: TranslationTable; fr: TranslationTable }> = { en, fr };

// English only for exactly "en"; every other value, "fr" included, is French.
export function tableFor(language: string): TranslationTable {
  return language === 'en' ? en : fr;
}

export function hasText(table: TranslationTable, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(table, key);
}

// A key the table lacks shows as the key itself; there is no fallback to the
// other language.
export function translate(table: TranslationTable, key: string): string {
  return hasText(table, key) ? (table[key] as string) : key;
}

export function translator(language: string): (key: string) => string {
  const table = tableFor(language);
  return (key) => translate(table, key);
}
