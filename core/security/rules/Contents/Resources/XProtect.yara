// Quindle's own malware signatures: the EICAR test string and a few public, well-known signs of Linux malware.
// Each description begins with the family, which the scan report shows.

rule EICAR_Test_String
{
    meta:
        description = "Eicar_TestString: the EICAR anti-virus test string"
    strings:
        $eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
    condition:
        $eicar
}

rule XMRig_CoinMiner
{
    meta:
        description = "XMRig_CoinMiner: the XMRig Monero miner, built in or configured"
    strings:
        $name = "xmrig" nocase
        $pool = "stratum+tcp://" ascii
        $algo = "cryptonight" ascii nocase
        $donate = "--donate-level" ascii
        $rx = "rx/0" ascii
    condition:
        uint32(0) == 0x464c457f and $name and 2 of ($pool, $algo, $donate, $rx)
}

rule Mirai_Botnet
{
    meta:
        description = "Mirai_Botnet: the Mirai IoT botnet's busybox probe and watchdog handling"
    strings:
        $probe = "/bin/busybox MIRAI" ascii
        $watchdog = "/dev/watchdog" ascii
        $misc = "/dev/misc/watchdog" ascii
    condition:
        uint32(0) == 0x464c457f and $probe and ($watchdog or $misc)
}

rule Tsunami_Botnet
{
    meta:
        description = "Tsunami_Botnet: the Tsunami (Kaiten) IRC botnet's commands"
    strings:
        $notice = "NOTICE %s :" ascii
        $kaiten = "Kaiten" ascii
        $flood = "PAN <target> <port> <secs>" ascii
    condition:
        uint32(0) == 0x464c457f and $notice and ($kaiten or $flood)
}
