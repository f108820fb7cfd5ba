// The help centre's and the tours' texts in French. The chapters, steps, tips
// and options match the other language's catalog one for one.
import type { TourCatalog } from './types';

export const frCatalog: TourCatalog = {
  ui: {
    help: 'Aide & tutoriels',
    intro: 'Les tutoriels apparaissent lorsque vous visitez chaque page. Vous pouvez les passer ou rouvrir un sujet ici.',
    search: 'Rechercher dans la documentation',
    finish: 'Terminer ce tutoriel',
    close: 'Revenir à Zorvel',
    steps: 'Comment ça marche',
    tips: 'À retenir',
    empty: 'Aucun article correspondant. Essayez un autre mot.',
    error: 'La progression n’a pas pu être enregistrée. Vérifiez votre connexion puis réessayez.',
    loading: 'Enregistrement…',
    continue: 'Continuer',
    step: 'Étape',
    details: 'Détails du chapitre et exemples',
    interact: 'Essayez la commande éclairée pour continuer.',
    target_missing: 'La commande à éclairer n’a pas pu être chargée. Rechargez ce chapitre pour réessayer.',
    retry: 'Recharger le chapitre',
    workspace: 'Interface du tutoriel',
    demo_short: 'Données fictives du tutoriel',
    sandbox_notice:
      'Visite guidée · tout ce qui suit est une démonstration fictive : ni votre organisation, ni votre équipe, ni vos appareils. « Passer » vous ramène à votre page.',
    previous_step: 'Précédent',
    skip: 'Passer le tutoriel de cette page',
    skipped: 'Passé · peut être rejoué',
    completed: 'Terminé · peut être rejoué',
    skip_short: 'Passer',
  },
  tracks: {
    client: {
      title: 'Découvrir le client',
      chapters: [
        {
          id: 'welcome',
          title: 'Découvrir le client',
          summary: 'Le client vous connecte aux réseaux vocaux que vous êtes autorisé à utiliser.',
          where: 'Communications · Réseaux rejoints · Événements',
          steps: [
            'Connectez-vous avec Discord, puis choisissez une organisation à laquelle vous avez accès.',
            'Communications liste les réseaux disponibles. Réseaux rejoints rassemble vos appartenances d’écoute actives.',
            'Ce tutoriel utilise des commandes simulées. Configurez ensuite vos vrais périphériques audio avant de rejoindre une conversation.',
          ],
          tips: [
            'Votre progression dans le tutoriel du client est indépendante de celle du Dashboard.',
          ],
          demo: {
            fields: [
              {
                label: 'Mode d’entrée',
                options: [
                  {
                    label: 'Organisation',
                    result: 'Le client affiche les organisations pour lesquelles vous disposez du service actif et de l’accès au client.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'audio',
          title: 'Microphone et casque',
          summary: 'Choisissez les périphériques qui capturent votre voix et jouent l’audio reçu.',
          where: 'Configuration audio initiale · Paramètres → Audio',
          steps: [
            'Sélectionnez votre microphone et votre sortie audio. Le choix système suit les périphériques sélectionnés par votre système d’exploitation.',
            'Observez le niveau d’entrée en parlant et ajustez la capture et le seuil vocal à votre environnement.',
            'Enregistrez vos vrais réglages dans Audio. Le niveau présenté dans ce guide est illustratif et n’enregistre pas votre microphone.',
          ],
          tips: [
            'Un niveau d’entrée qui bouge indique une activité de capture, pas la réception de votre voix par un autre participant.',
          ],
          demo: {
            fields: [
              {
                label: 'Microphone',
                options: [
                  {
                    label: 'Micro du casque',
                    result: 'L’exemple capture le micro du casque. Vérifiez qu’il correspond au périphérique souhaité.',
                  },
                  {
                    label: 'Périphérique indisponible',
                    result: 'Sélectionnez une entrée disponible et vérifiez les autorisations micro du système.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'networks',
          title: 'Rejoindre et écouter un réseau',
          summary: 'Rejoindre un réseau et le sélectionner pour émettre sont deux actions distinctes.',
          where: 'Communications → Liste des réseaux',
          steps: [
            'Choisissez les réseaux généraux ou collaboratifs, puis rejoignez un réseau disponible lorsque l’entrée libre est permise.',
            'RX indique le droit d’écoute ; TX indique le droit d’émission. Une affectation verrouillée peut limiter les commandes d’entrée ou de sortie.',
            'Examinez les réseaux rejoints et leurs participants pour savoir où vous écoutez.',
          ],
          tips: [
            'Si un réseau manque, vérifiez l’organisation, le contexte de l’événement et les droits attribués par l’organisateur.',
          ],
          demo: {
            fields: [
              {
                label: 'Affectation',
                options: [
                  {
                    label: 'RX uniquement',
                    result: 'Vous pouvez écouter après admission. La commande d’émission reste indisponible.',
                  },
                  {
                    label: 'RX + TX',
                    result: 'Après l’avoir rejoint, vous pouvez sélectionner ce réseau comme destination d’émission.',
                  },
                  {
                    label: 'Verrouillée',
                    result: 'L’organisateur gère cette affectation ; demandez-lui une modification lorsqu’une commande est indisponible.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'ptt',
          title: 'Choisir où parler',
          summary: 'Votre réseau d’émission actif est la destination de votre microphone.',
          where: 'Barre d’émission · Paramètres → Raccourcis',
          steps: [
            'Sélectionnez un réseau rejoint avec le droit TX et vérifiez son nom dans la barre d’émission.',
            'Configurez un raccourci PTT. Le mode Maintenir émet pendant l’appui ; le mode Basculer change l’état à chaque appui lorsque le réseau le permet.',
            'Essayez le bouton de démonstration ci-dessous. Il modifie uniquement l’état illustré et n’active jamais votre microphone.',
          ],
          tips: [
            'Un réseau exigeant le PTT conserve ses conditions d’émission. La sourdine du microphone empêche de parler.',
          ],
          demo: {
            fields: [
              {
                label: 'Mode PTT',
                options: [
                  {
                    label: 'Maintenir',
                    result: 'Maintenez le raccourci pour parler et relâchez-le pour arrêter l’émission.',
                  },
                  {
                    label: 'Basculer',
                    result: 'Appuyez une fois pour commencer et une seconde fois pour arrêter, lorsque le réseau le permet.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'events',
          title: 'Participer à un événement',
          summary: 'Un événement rassemble son statut d’admission et ses réseaux vocaux dédiés.',
          where: 'Événements → Sélectionner un événement',
          steps: [
            'Sélectionnez l’événement pour examiner votre participation et ses réseaux.',
            'Suivez le parcours d’inscription ou de demande proposé. Un événement géré peut nécessiter l’approbation de l’organisateur.',
            'Une fois admis, rejoignez un réseau attribué et sélectionnez un réseau autorisant TX pour parler.',
          ],
          tips: [
            'Un événement peut être visible avant votre approbation ou avant de pouvoir utiliser ses réseaux.',
          ],
          demo: {
            fields: [
              {
                label: 'Participation',
                options: [
                  {
                    label: 'En attente',
                    result: 'Attendez l’approbation de l’organisateur dans un événement géré.',
                  },
                  {
                    label: 'Approuvée',
                    result: 'Vérifiez la disponibilité de l’événement et vos affectations, puis rejoignez les réseaux autorisés.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'mix',
          title: 'Mixage d’écoute et sourdine',
          summary: 'Ajustez votre écoute sans modifier les permissions des autres personnes.',
          where: 'Réglages du réseau · Commandes audio',
          steps: [
            'Ouvrez les réglages d’un réseau pour ajuster son mixage d’écoute et les niveaux des participants disponibles.',
            'La sourdine du microphone empêche l’envoi de votre voix. La coupure d’écoute contrôle l’audio reçu.',
            'Équilibrez les réseaux simultanés et examinez les priorités lorsqu’une communication devient difficile à entendre.',
          ],
          tips: [
            'Un réglage local du volume n’accorde pas TX, ne retire personne du réseau et ne modifie pas son compte.',
          ],
          demo: {
            fields: [
              {
                label: 'Commande locale',
                options: [
                  {
                    label: 'Microphone en sourdine',
                    result: 'Vous cessez d’envoyer votre voix. Vérifiez la sourdine avant de diagnostiquer une panne d’émission.',
                  },
                  {
                    label: 'Volume réseau réduit',
                    result: 'Ce réseau devient moins fort pour vous ; les autres participants conservent leur propre mixage.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'overlay',
          title: 'Garder les communications visibles',
          summary: 'L’overlay affiche les informations vocales utiles lorsqu’une autre application est au premier plan.',
          where: 'Paramètres → Overlay',
          steps: [
            'Activez l’overlay, puis choisissez son apparence et les informations affichées.',
            'Déverrouillez la personnalisation pour le déplacer et le redimensionner. Verrouillez-le lorsque la disposition est prête.',
            'Utilisez les indicateurs d’interlocuteurs et d’émission pour comprendre l’activité actuelle.',
          ],
          tips: [
            'L’overlay reflète l’état des communications. Il n’accorde pas d’accès réseau et ne remplace pas vos réglages PTT.',
          ],
          demo: {
            fields: [
              {
                label: 'État de l’overlay',
                options: [
                  {
                    label: 'Déverrouillé',
                    result: 'Déplacez et redimensionnez l’overlay en mode personnalisation.',
                  },
                  {
                    label: 'Verrouillé',
                    result: 'La disposition est fixée pour l’utilisation courante.',
                  },
                  {
                    label: 'Masqué',
                    result: 'L’overlay est masqué ; ce choix ne quitte pas à lui seul vos réseaux vocaux.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'radio',
          title: 'Écouter et piloter la radio',
          summary: 'La console radio contrôle la station lorsque vous disposez de la permission nécessaire.',
          where: 'Radio · Communications → Réseau de la station',
          steps: [
            'Les auditeurs rejoignent le réseau configuré de la station et ajustent leur niveau d’écoute.',
            'Les opérateurs autorisés choisissent la source, contrôlent la lecture et préparent la bibliothèque de lecture automatique.',
            'Vérifiez la destination et l’état de lecture de la station avant de rechercher un problème de source.',
          ],
          tips: [
            'La console dépend des permissions. Écouter une station n’autorise pas à changer sa source.',
          ],
          demo: {
            fields: [
              {
                label: 'Rôle',
                options: [
                  {
                    label: 'Auditeur',
                    result: 'Écoutez via le réseau attribué et ajustez votre propre mixage.',
                  },
                  {
                    label: 'Opérateur autorisé',
                    result: 'Utilisez la console radio pour gérer la source configurée et la lecture.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'diagnostics',
          title: 'Paramètres et dépannage',
          summary: 'Utilisez les paramètres et les diagnostics du client pour préciser un problème audio ou de connexion.',
          where: 'Paramètres · Diagnostics',
          steps: [
            'Les paramètres regroupent l’audio, les raccourcis, l’overlay, l’accessibilité, la langue et les mises à jour. Enregistrez les réglages après modification.',
            'Vérifiez dans cet ordre l’organisation, l’événement, le réseau rejoint, les droits RX/TX, le microphone et la sourdine.',
            'Les diagnostics distinguent l’activité de capture, l’état de connexion et les statistiques réseau disponibles. Les statistiques détaillées sont une option de diagnostic explicite.',
          ],
          tips: [
            'Transmettez le symptôme exact et les diagnostics utiles à l’organisateur. Un niveau d’entrée seul ne prouve pas la livraison audio de bout en bout.',
          ],
          demo: {
            fields: [
              {
                label: 'Symptôme',
                options: [
                  {
                    label: 'Je n’entends rien',
                    result: 'Vérifiez RX, l’appartenance au réseau, la coupure d’écoute, le mixage et la sortie audio.',
                  },
                  {
                    label: 'Personne ne m’entend',
                    result: 'Vérifiez TX, la destination d’émission, le PTT, la sourdine micro et le périphérique de capture.',
                  },
                ],
              },
            ],
          },
        },
        {
          id: 'bindings',
          title: 'Raccourcis clavier et contrôleur',
          summary: 'Retrouvez le PTT et les autres raccourcis dans l’onglet Contrôles.',
          where: 'Paramètres → Contrôles',
          steps: [
            'Choisissez l’action à configurer, puis utilisez son bouton de capture et appuyez sur la touche ou le bouton du contrôleur.',
          ],
          tips: [
            'La capture des raccourcis reste simulée dans ce guide.',
          ],
          demo: {
            fields: [
              {
                label: 'Action',
                options: [
                  {
                    label: 'PTT',
                    result: 'Le raccourci PTT transmet sur le réseau sélectionné lorsque vous disposez du droit TX.',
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
      title: 'La navigation du client',
      body: 'Le menu latéral permet de passer aux communications, réseaux rejoints, événements, à la radio, aux paramètres et aux diagnostics.',
    },
    organization: {
      title: 'Votre organisation',
      body: 'Ce sélecteur indique quelle organisation vous configurez. Il contient ici les données fictives du tutoriel.',
    },
    transmission: {
      title: 'Votre destination de transmission',
      body: 'Cette barre indique toujours le réseau de transmission actif. Vérifiez-le avant de parler.',
    },
    audio: {
      title: 'Les paramètres audio',
      body: 'Cliquez sur cet onglet pour retrouver le microphone, le casque et les réglages de traitement de la voix.',
    },
    microphone: {
      title: 'Choisir un microphone',
      body: 'Essayez un autre périphérique d’entrée dans le vrai sélecteur. Le tutoriel utilise des périphériques fictifs.',
    },
    headphones: {
      title: 'Choisir la sortie',
      body: 'Essayez un autre périphérique de sortie. Les préférences audio de cet exemple restent fictives.',
    },
    selectNetwork: {
      title: 'Sélectionner un réseau',
      body: 'Cliquez sur son nom pour choisir la destination de transmission. Cette sélection est distincte de l’admission et du droit TX.',
    },
    networks: {
      title: 'L’accès aux réseaux',
      body: 'Le vrai tableau des réseaux indique l’admission, les droits RX/TX et les participants connectés. Explorez ses commandes.',
    },
    ptt: {
      title: 'Essayez le push-to-talk',
      body: 'Maintenez le vrai bouton microphone, puis relâchez-le. Seul l’indicateur de transmission fictif change.',
    },
    eventCard: {
      title: 'Choisir un événement',
      body: 'Cliquez sur cette carte d’événement. Les réseaux associés apparaissent en dessous.',
    },
    eventNetworks: {
      title: 'Les réseaux de l’événement',
      body: 'Les réseaux associés à l’événement choisi apparaissent ici, avec les mêmes commandes que les communications générales.',
    },
    mixOpen: {
      title: 'Ouvrir le mix d’écoute',
      body: 'Cliquez sur ce bouton de réglages dans la ligne du réseau pour ouvrir les vraies commandes d’écoute.',
    },
    mix: {
      title: 'Régler l’écoute',
      body: 'Déplacez le curseur de volume et consultez l’explication dans les détails du chapitre. Le mix reste simulé dans ce guide.',
    },
    overlay: {
      title: 'Retrouver l’overlay',
      body: 'Cliquez sur cet onglet pour trouver les réglages d’affichage et d’apparence de l’overlay.',
    },
    overlaySettings: {
      title: 'Les réglages de l’overlay',
      body: 'Explorez ces vraies commandes de taille, d’opacité, de couleurs et de position. Le guide n’ouvre pas de fenêtre système.',
    },
    radio: {
      title: 'Les commandes radio',
      body: 'Ce sont les vraies commandes radio. Repérez leur emplacement ; lecture et diffusion restent simulées dans ce guide.',
    },
    volume: {
      title: 'Le volume de diffusion',
      body: 'Déplacez ce vrai curseur pour repérer le réglage du volume radio. Le guide ne lit aucun son.',
    },
    diagnostics: {
      title: 'Lire l’état du diagnostic',
      body: 'Retrouvez le microphone, la sortie et la qualité de connexion dans ce vrai résumé de diagnostic.',
    },
    statistics: {
      title: 'Les statistiques détaillées',
      body: 'Cette option contrôle la collecte de statistiques réseau supplémentaires. Réservez-la au diagnostic ciblé.',
    },
    bindings: {
      title: 'Les raccourcis clavier',
      body: 'Cliquez sur cet onglet pour repérer le PTT commun, les raccourcis de réseaux et le mode de déclenchement.',
    },
    bindingSettings: {
      title: 'Raccourcis clavier et contrôleur',
      body: 'Choisissez l’action à configurer, puis utilisez son bouton de capture et appuyez sur la touche ou le bouton du contrôleur. La capture des raccourcis reste simulée dans ce guide.',
    },
  },
};
