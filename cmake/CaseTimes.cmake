# The cases of each test program (corvane_test) that wait out a peer for
# seconds: simulated recorders, modems, servers or other processes they run
# and wait on, 3 s or more each in a run of build/ eight at a time on a busy
# machine.  Labelled "long", they are left out of the run of each program
# whole (scripts/whole.py) as the waiting ones are; a case that is to join
# them is named here.  corvane_long_<program>: regular expressions of case
# names (a case of named parameters has "  # GetParam() = ..." after its
# name, hence "( |$)").
#
# corvane_limits_<program>: pairs of a regular expression and the time
# limit in seconds of the cases it matches, where the program's own TIMEOUT
# is too short: three times or more the case's time on two cores that two
# busy processes share (taskset -c 0,1 with two `yes` on the same cores).
set(corvane_long_OrvCommon_test
  "^BinaryEventLog\\.WritersOfTwoProcessesShareTheRing( |$)"
)
set(corvane_long_corvane_base_test
  "^CheckRequestPasswordTest\\.TokenTable( |$)"
  "^DecryptTextTest\\.SlidingWindowsOfTheWriterAreUndone( |$)"
)
set(corvane_long_corvane_control_test
  "^Pages/KiteConfigFullDisk\\."
  "^Pages/WrenConfigFullDisk\\."
  "^ControlTest\\.DeleteAndReleaseKeysAndSeriesAreChecked( |$)"
  "^ControlTest\\.RefusedRequestIsItsOwnResultAndTheNextRequestRuns( |$)"
  "^KiteConfigSimTest\\.AFailedGetLeavesTheOldSetWholeInBothFolders( |$)"
  "^KiteConfigSimTest\\.GetFetchesByTheRecordedVersionsAndNeverTouchesTheMode( |$)"
  "^KiteConfigSimTest\\.SendGoesSystemOperatorsThenUsedKindsAndTheRecorderReceivesThemWhole( |$)"
  "^KiteConfigSimTest\\.TechnicianModeSendsWithoutTheSessionRight( |$)"
  "^KiteControlSimTest\\.StatusFileTheRecorderRefusesLeavesNoStatusFile( |$)"
  "^KiteControlSimTest\\.StatusOrderWithoutAFileItAskedForFailsNamingTheFile( |$)"
  "^RecorderNumberTest\\.LarkNamingAnotherRecorderChangesNothing( |$)"
  "^RecorderNumberTest\\.OrderNamingAnotherRecorderChangesNothingOverTcpAndSerial( |$)"
  "^WrenConfigTest\\.AGetCutInAnyFileLeavesTheOldSetAndTheNextBringsTheNewOne( |$)"
  "^WrenConfigTest\\.MissingTimeTableIsNotAvailableAndEmptyItemFilesAreDeleted( |$)"
  "^WrenConfigTest\\.PqCodeGoesOnlyWhenNewerOrForced( |$)"
  "^WrenConfigTest\\.SensorFilesFollowTheFirstSubOrvLetterAndEarlyFirmware( |$)"
  "^WrenConfigTest\\.SystemFileIsCheckedByItsFormatLetter( |$)"
  "^WrenConfigTest\\.TimeTableEmptyIsSkippedAndRefusedIsOnlyAnEvent( |$)"
)
set(corvane_long_corvane_links_test
  "^ModemDialTexts\\.TheDialWaitSetIsTheWaitKept( |$)"
  "^ModemDialTexts\\.NameTheModemsAnswerAndTheNumber( |$)"
  "^KiteLinkTest\\.ALostOrSilentLinkCarriesNoFurtherRequest( |$)"
  "^KiteLinkTest\\.ATricklingFetchFailsByTheDeadlineOfTheWholeFile( |$)"
  "^KiteLinkTest\\.DialErrorsAndAbortCarryTheirCodes( |$)"
  "^KiteLinkTest\\.DialUpChoosesThePduSizeBySpeed( |$)"
  "^KiteLinkTest\\.DialUpFailuresNameTheLayersAnswer( |$)"
  "^KiteLinkTest\\.DialUpModemIsHungUpAfterEachLinkAndTheNextDialConnects( |$)"
  "^DeadLink\\.FloodingRecorderIsCutOffAndTheNextOrderSucceeds( |$)"
)
set(corvane_long_corvane_orders_test
  "^Cases/HeldLine\\.DeadLineIsHungUpAndTheNextOrderOpensANewLink/Silent( |$)"
  "^LinkThreadTest\\.RequestFilePasswordOverItsEightCharactersIsABadKey( |$)"
  "^RequestFileTest\\.PasswordOfADeviceNameInTheFilesEncoding( |$)"
)
set(corvane_long_corvane_ports_test
  "^ListenerFlood\\.SilentCallersAreCappedAndARecorderIsStillServed( |$)"
  "^ModemAnswer\\.CallThatDoesNotConnectIsRefused( |$)"
  "^ModemBridge\\.CallReachesARecorderBehindTheModem( |$)"
  "^ModemDial\\.ConnectedCallCarriesDataAndHangsUpByDtr( |$)"
  "^ModemDial\\.LineFailuresGiveTheirCodes( |$)"
  "^ModemDial\\.ModemAnswersGiveTheLineCodes( |$)"
  "^ModemDial\\.ModemThatIgnoresDtrIsEscapedAndHungUp( |$)"
  "^SerialPortOpen\\.SlowLinePausesLongerAfterAnError( |$)"
  "^SerialPortTest\\.PendingWriteIsSettledBeforeTheNextRead( |$)"
)
set(corvane_long_corvane_pq_test
  "^KitePqSimTest\\.EmptyDirectoryMeansNoDataAndOnlyTodayIsAsked( |$)"
  "^KitePqSimTest\\.EventDaysDownloadedReadAsTheWriterSays( |$)"
  "^KitePqSimTest\\.ExportStoppedByAQuantityWithoutNominalValueFailsTheRequest( |$)"
  "^KitePqSimTest\\.PeriodicDaysDownloadedReadAsTheWriterSays( |$)"
  "^PqMainJob\\.PeriodicDaysOfTheSimulatedWrenBecomePqdifFiles( |$)"
  "^PqTest\\.DayWithoutDataIsForgottenAtTheNextRequest( |$)"
  "^PqTest\\.DayWithoutDataIsLoggedAndSkipped( |$)"
  "^PqTest\\.DirectoryFailuresEndTheRequest( |$)"
  "^PqTest\\.DownloadedEventsReadAsTheWriterSays( |$)"
  "^PqTest\\.DownloadedPeriodicDataReadsAsTheWriterSays( |$)"
  "^PqTest\\.EmptyWrenDirectoryMakesTodayTheFirstDayAndExportsNoStaleFile( |$)"
  "^PqTest\\.FromDateInTheFutureFetchesNothingAndSaysSo( |$)"
  "^PqTransfer\\.DefaultDownloadsGiveEveryInputItsNominal( |$)"
  "^PqTransfer\\.HistogramFailureIsRecordedAndLeavesTheOthers( |$)"
  "^PqTransfer\\.KitePeriodicWithTheLayoutFlag( |$)"
  "^PqTransfer\\.NamedPointsGoToEveryGenerator( |$)"
  "^PqTransfer\\.Options( |$)"
)
set(corvane_long_corvane_program_test
  "^MainJob\\."
  "^Disk/MainJobSpoiled\\."
  "^Refusals/MainJobRefusal\\."
  "^Program\\.AliveEveryFourSecondsAndShutdownOrder( |$)"
  "^Program\\.PipesStartedAliveAndShutdownFrame( |$)"
  "^Program\\.QueueAnswersKeepTheGuidOfTheirOwnRequest( |$)"
  "^Program\\.QueueReadsThatKeepFailingAreLoggedOnce( |$)"
  "^Program\\.QueueServerRestartedWhileRunningIsReachedAgain( |$)"
  "^Program\\.TeardownWithASilentQueueServerEndsWithinItsBound( |$)"
)
set(corvane_long_corvane_records_test
  "^KiteRecordSimTest\\.AHeldLineServesEachOrderInItsOwnFolders( |$)"
  "^KiteRecordSimTest\\.ARecordBecomesPqdifOnlyThroughASetThatDescribesIt( |$)"
  "^ComtradeTest\\.IndependentReaderAcceptsBothFormsAndFindsTheSamples( |$)"
  "^DirectoryTest\\.RawDirectoriesAreCheckedEntryByEntry( |$)"
  "^KiteRecordSimTest\\.ADuplicatedDirectoryAnswerIsRefusedAndTheKeptOneStays( |$)"
  "^KiteRecordSimTest\\.ARecordAsPqdifWritesItsFilesOrSaysWhyNot( |$)"
  "^KiteRecordSimTest\\.AnAnswerOfAnotherFileIsRefusedNamingBoth( |$)"
  "^KiteRecordSimTest\\.ConvertsAfterAConfigurationGetAndADirectoryInEitherOrder( |$)"
  "^KiteRecordSimTest\\.CutFileNeverReplacesAWholeOne( |$)"
  "^KiteRecordSimTest\\.DirectoryAndRecordInOneOrderByHandAndUnderTheSuite( |$)"
  "^KiteRecordSimTest\\.DownloadIsAdvancedByTheRateAndConvertedToComtrade( |$)"
  "^KiteRecordSimTest\\.OrdersAfterADeadLineOpenANewLinkUnderTheSuite( |$)"
  "^KiteRecordSimTest\\.RecordSaysTheSameAsComtradeAndAsPqdif( |$)"
  "^KiteRecordTest\\.ShiftByRate( |$)"
  "^RecordConvertTest\\.ALargeWrenRecordSaysTheSameAsComtradeAndAsPqdif( |$)"
  "^RecordConvertTest\\.LarkRecordFromTheRecorderBecomesAComtradePair( |$)"
  "^RecordConvertTest\\.RecorderTextsCannotBreakTheConfigurationFile( |$)"
  "^RecordConvertTest\\.WrenRecordAsComtradeMatchesTheFormula( |$)"
  "^RecordConvertTest\\.WrenRecordSaysTheSameAsComtradeAndAsPqdif( |$)"
  "^RecordTest\\.DownloadAskedForStaysBesideTheConversion( |$)"
  "^RecordTest\\.FailedDownloadLeavesTheEarlierDownloadByteForByte( |$)"
  "^RecordTest\\.PairIsNamedAsItsFileNameIsWritten( |$)"
  "^Transfers/RecordTransfer\\.RecordArrivesWholeByEachTransfer/"
  "^RecordTest\\.RecordShorterThanItsSizeFailsAndThePreviousPairStays( |$)"
  "^RecordTest\\.WindowsPastTheRecordAreRefusedBeforeTheDownload( |$)"
)
set(corvane_long_corvane_shell_test
  "^MainWindow\\.StartOrderWhileTheLinkIsBusyIsKeptUntilItCanRun( |$)"
)
set(corvane_long_corvane_suite_test
  "^HopperTeardown\\."
)
set(corvane_long_corvane_tc57_test
  "^Tc57Link\\.ALinkSilentThroughEveryTryOfAnExchangeGetsOneShortTryAfterwards( |$)"
  "^Tc57Link\\.FloodingRecorderIsCutOffWhenTheDrainReachesItsLimit( |$)"
  "^Tc57Link\\.SilentRecorderFailsAfterThreeAttempts( |$)"
)
set(corvane_long_corvane_zmodem_test
  "^Scripts/ZmodemFromRecorder\\.Transfer/(EofBeforeTheHeadersLength|EndWithoutOO|SecondFileRefused)( |$)"
  "^Senders/ZmodemBounds\\.TransferEndsAndTheNextFileArrives/ShortBound(EmptySubpackets|EndlessStart)( |$)"
  "^ZmodemReceive\\.CancelEndsTheTransferWithItsCodeAndNoFile( |$)"
  "^ZmodemReceive\\.SpoiledByteIsSentAgain( |$)"
)
set(corvane_long_mms_stack_test
  "^Loopback\\.TwoChangesWithinTheBufferTimeMakeOneReport( |$)"
)
set(corvane_long_platform_window_test
  "^Eighths/WindowRace\\.ASendRacingAPostLeavesTheLoopAsleep/"
)
set(corvane_long_test_Hopper
  "^DiscoveryTest\\.FloodOfAnswersEndsAtTheDeadlineWithAtMostTheCap( |$)"
  "^DiscoveryTest\\.TwoRespondersAndAJunkDatagram( |$)"
  "^ServerTest\\.AnswersSplitIntoSegmentsAreReadWhole( |$)"
  "^ServerTest\\.CloseEndsAWaitOnASilentServerAtOnce( |$)"
  "^ServerTest\\.ConnectFailuresAreConnectionTimeouts( |$)"
)
set(corvane_long_test_HopperDll
  "^ExportsTest\\.TraceChainIsSetUpAtLoad( |$)"
)
set(corvane_long_tools_usage_test
  "^ToolRefusals\\.AMissingFileOrAWrongArgumentGivesOneLine( |$)"
  "^ToolRefusals\\.ReadersWithTheirOutputClosedEarlyEndQuietly( |$)"
)

# Each waits out a sender's or a link's pauses, a fixed time whatever the
# load: 101 s and 125 s on two cores that two busy processes share.
set(corvane_limits_corvane_zmodem_test
  "^ZmodemReceive\\.SenderThatNeverAnswersIsNamedInTheFailure( |$)" 330
)
set(corvane_limits_corvane_links_test
  "^Links/LinkFault\\.RecordFailsWithTheTimeOutAndTheOrderGoesOn/ZmodemTrickle( |$)" 390
)
# Orders one after the other against the simulated recorder, up to 75 s on
# two busy cores.
set(corvane_limits_corvane_program_test
  "^MainJob\\.LargeRecordOrdersEndWithTheirAnswerEveryTime( |$)" 210
)
